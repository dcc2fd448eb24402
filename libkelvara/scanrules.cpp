/* scanrules.cpp - the rules a new scan folder must follow: no reserved or
 * taken name, no path overlapping a stored folder.  Paths are compared by
 * the directory they lead to, however they are spelled. */
#include "kelvara.h"
#include "boundary.h"
#include "scanpair.h"
#include "scanpath.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Names are compared without regard to case, so "music" is taken once "Music" is stored. The
// reserved name is refused before the list is looked at.
int scanpair_name_in_list(const char *name, const _scan_pair_ *list)
{
    if (!name || !*name) return -EINVAL;
    if (strcasecmp(name, UPNP_RESERVED_NAME) == 0) return ERR_RESERVED_NAME;
    for (const _scan_pair_ *p = list; p; p = p->next)
        if (strcasecmp(p->name, name) == 0) return 1;
    return 0;
}

int Is_Scan_Pair_Name_Exist(const char *name, _scan_pair_ *list)
{
    return boundary_call([&]() -> int {
        if (!name || !*name) return -EINVAL;
        // Checked here as well as in scanpair_name_in_list, so that an empty or reserved name is
        // answered without reading the settings.
        if (strcasecmp(name, UPNP_RESERVED_NAME) == 0) return ERR_RESERVED_NAME;
        // Holds only a list read here; the caller's own list is never released.
        _scan_pair_ *own = NULL;
        if (!list) {
            int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &own, NULL);
            if (rc < 0) return rc;
            list = own;
        }
        int found = scanpair_name_in_list(name, list);
        Release_Upnp_Scan_List(own);
        return found;
    });
}

int scanpair_path_in_list(const char *new_path, const char *old_path, const _scan_pair_ *list,
                          _scan_pair_ **overlap_list, int *overlap_kind)
{
    if (!new_path || !*new_path || !overlap_kind) return -EINVAL;
    if (overlap_list) *overlap_list = NULL;
    *overlap_kind = -1;
    std::string tested = scan_path_resolved(new_path);
    std::string old = old_path ? scan_path_resolved(old_path) : std::string();
    _scan_pair_ *head = NULL, **tail = &head;
    int result = 0;
    path_resolver cache;
    for (const _scan_pair_ *p = list; p; p = p->next) {
        std::string stored = scan_path_resolved(p->path, &cache);
        // The folder being changed must not collide with its own stored entry; comparing resolved
        // paths finds it under another spelling too.
        if (old_path && stored == old) continue;
        int kind = scan_path_relation(tested, stored);
        if (kind < 0) continue;
        *overlap_kind = kind;
        result = 1;
        // Without a list to fill, the first overlap settles the answer.
        if (!overlap_list) break;
        // Copies let the result outlive list, which Is_Scan_Pair_Path_Overlapped may release right
        // after the call.
        _scan_pair_ *copy = scanpair_new_node(p->name, p->path);
        if (!copy) {
            result = -ENOMEM;
            break;
        }
        *tail = copy;
        tail = &copy->next;
        // Kind 0 goes on, as several stored folders can lie inside the new one: "/vol/a" collects
        // both "/vol/a/x" and "/vol/a/y". Kinds 1 and 2 end the search, and *overlap_kind keeps
        // the kind of the last match.
        if (kind != 0) break;
    }
    if (result < 0) {
        // A partial list is dropped, so *overlap_list stays NULL on failure.
        Release_Upnp_Scan_List(head);
        return result;
    }
    if (overlap_list) *overlap_list = head;
    return result;
}

int Is_Scan_Pair_Path_Overlapped(const char *new_path, const char *old_path, _scan_pair_ *list,
                                 _scan_pair_ **overlap_list, int *overlap_kind)
{
    return boundary_call([&]() -> int {
        if (!new_path || !*new_path || !overlap_kind) return -EINVAL;
        // Outputs are set before the settings are read, so they are defined even if that read
        // fails.
        if (overlap_list) *overlap_list = NULL;
        *overlap_kind = -1;
        _scan_pair_ *own = NULL;
        if (!list) {
            int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &own, NULL);
            if (rc < 0) return rc;
            list = own;
        }
        int result = scanpair_path_in_list(new_path, old_path, list, overlap_list, overlap_kind);
        Release_Upnp_Scan_List(own);
        return result;
    });
}
