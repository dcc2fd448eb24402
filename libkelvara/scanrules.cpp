/* scanrules.cpp - the rules a new scan folder must follow: no reserved or
 * taken name, no path overlapping a stored folder. */
#include "kelvara.h"
#include "scanpair.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

int Is_Scan_Pair_Name_Exist(const char *name, _scan_pair_ *list)
{
    if (!name || !*name) return -EINVAL;
    if (strcasecmp(name, UPNP_RESERVED_NAME) == 0) return ERR_RESERVED_NAME;
    _scan_pair_ *own = NULL;
    if (!list) {
        int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &own, NULL);
        if (rc < 0) return rc;
        list = own;
    }
    int found = 0;
    for (const _scan_pair_ *p = list; p && !found; p = p->next)
        found = strcasecmp(p->name, name) == 0;
    Release_Upnp_Scan_List(own);
    return found;
}

/* The overlap kind of a stored path with the tested one, or -1. */
static int overlap_of(const char *tested, size_t tested_len, const char *stored)
{
    size_t stored_len = strlen(stored);
    if (tested_len > stored_len)
        return strncmp(tested, stored, stored_len) == 0 && tested[stored_len] == '/' ? 1 : -1;
    if (strncmp(stored, tested, tested_len) != 0) return -1;
    if (stored[tested_len] == '\0') return 2;
    return stored[tested_len] == '/' ? 0 : -1;
}

int Is_Scan_Pair_Path_Overlapped(const char *new_path, const char *old_path, _scan_pair_ *list,
                                 _scan_pair_ **overlap_list, int *overlap_kind)
{
    if (!new_path || !*new_path || !overlap_kind) return -EINVAL;
    if (overlap_list) *overlap_list = NULL;
    *overlap_kind = -1;
    _scan_pair_ *own = NULL;
    if (!list) {
        int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &own, NULL);
        if (rc < 0) return rc;
        list = own;
    }
    size_t len = strlen(new_path);
    _scan_pair_ *head = NULL, **tail = &head;
    int result = 0;
    for (const _scan_pair_ *p = list; p; p = p->next) {
        if (old_path && strcmp(p->path, old_path) == 0) continue;
        int kind = overlap_of(new_path, len, p->path);
        if (kind < 0) continue;
        *overlap_kind = kind;
        result = 1;
        if (!overlap_list) break;
        _scan_pair_ *copy = New_Scan_Pair_Node(p->name, p->path);
        if (!copy) {
            result = -ENOMEM;
            break;
        }
        *tail = copy;
        tail = &copy->next;
        if (kind != 0) break;
    }
    Release_Upnp_Scan_List(own);
    if (result < 0) {
        Release_Upnp_Scan_List(head);
        return result;
    }
    if (overlap_list) *overlap_list = head;
    return result;
}
