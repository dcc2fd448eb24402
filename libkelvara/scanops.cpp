/* scanops.cpp - adding, removing and replacing scan folders under the
 * settings-file lock, keeping the media server in step. */
#include "kelvara.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "removals.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SCAN_NAME_MAX 128
#define SCAN_PATH_BUF 4096
#define EDIT_PAUSE_MS 300
/* The whole web-interface session of a removal, however many folders. */
#define REMOVE_SESSION_BUDGET_MS 10000
#define REMOVE_START_MS 8000

static int take_lock(int lock, int *handle)
{
    if (!lock) return 0;
    return Get_File_Lock(KELVARA_CONF_PATH, KELVARA_LOCK_WAIT, handle) == 0 ? 0 : -ENOLCK;
}

static void drop_lock(int handle)
{
    if (handle >= 0) Release_File_Lock(handle);
}

static int add_locked(const char *name, const char *path, int reload_mode)
{
    char share[SCAN_PATH_BUF];
    if (Get_Share_Name_From_Path(1, path, sizeof share, share) < 0 || Is_Share_Exist(share) != 1)
        return ERR_NO_SHARE;
    char trimmed[SCAN_PATH_BUF];
    size_t len = strlen(path);
    if (len >= sizeof trimmed) return -EINVAL;
    memcpy(trimmed, path, len + 1);
    if (len > 0 && trimmed[len - 1] == '/') trimmed[len - 1] = '\0';

    _scan_pair_ *list = NULL;
    int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &list, NULL);
    if (rc < 0) return rc;
    /* an empty list is passed as none: the checks then read the file */
    rc = Is_Scan_Pair_Name_Exist(name, list);
    if (rc == 1) rc = -EEXIST;
    if (rc == 0) {
        int kind = -1;
        rc = Is_Scan_Pair_Path_Overlapped(trimmed, NULL, list, NULL, &kind);
        if (rc == 1) rc = -ELOOP;
    }
    Release_Upnp_Scan_List(list);
    if (rc != 0) return rc;

    _scan_pair_ pair = {NULL, (char *)name, trimmed};
    rc = Update_Upnp_Conf(NULL, 0, &pair, 0);
    if (rc < 0) return rc;
    if (reload_mode == 1) Reload_Mediatomb(0);
    else if (reload_mode != 2) Reload_Mediatomb(1);
    return 0;
}

int Add_Upnp_Scan_Pair(const char *name, const char *path, int lock, int reload_mode)
{
    if (!name || !*name || !path || !*path || strlen(name) > SCAN_NAME_MAX) return -EINVAL;
    int handle = -1;
    int rc = take_lock(lock, &handle);
    if (rc < 0) return rc;
    rc = add_locked(name, path, reload_mode);
    drop_lock(handle);
    return rc;
}

/* Unlinks the stored pairs named in wrapped ("/a/b/") into *removed, in
 * file order, and joins their paths with "//" into *path_list. */
static int pick_pairs(_scan_pair_ **stored, const char *wrapped, _scan_pair_ **removed,
                      char **path_list)
{
    _scan_pair_ **tail = removed;
    size_t size = 0;
    for (_scan_pair_ **link = stored; *link;) {
        _scan_pair_ *p = *link;
        size_t nlen = strlen(p->name);
        char *needle = (char *)malloc(nlen + 3);
        if (!needle) return -ENOMEM;
        needle[0] = '/';
        memcpy(needle + 1, p->name, nlen);
        needle[nlen + 1] = '/';
        needle[nlen + 2] = '\0';
        bool named = strstr(wrapped, needle) != NULL;
        free(needle);
        if (!named) {
            link = &p->next;
            continue;
        }
        *link = p->next;
        p->next = NULL;
        *tail = p;
        tail = &p->next;
        size += strlen(p->path) + 2;
    }
    /* room for the terminator also when nothing was named */
    *path_list = (char *)malloc(size + 1);
    if (!*path_list) return -ENOMEM;
    (*path_list)[0] = '\0';
    for (_scan_pair_ *p = *removed; p; p = p->next) {
        strcat(*path_list, p->path);
        if (p->next) strcat(*path_list, "//");
    }
    for (_scan_pair_ *p = *removed; p; p = p->next) p->path = NULL;
    return 0;
}

/* Starts a media server that is not running (or has its supervisor start
 * the daemon again at once).  True when it was not running. */
static bool Start_For_Removal(void)
{
    if (Get_Upnp_Server_Status() != UPNP_SERVER_STOPPED) return false;
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) != 0) Start_Mediatomb(REMOVE_START_MS);
    else Reload_Mediatomb(0);
    return true;
}

static int remove_locked(const char *names)
{
    _scan_pair_ *stored = NULL, *removed = NULL;
    char *wrapped = NULL, *path_list = NULL;
    int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &stored, NULL);
    if (rc == 0) {
        size_t n = strlen(names) + 3;
        wrapped = (char *)malloc(n);
        if (!wrapped) rc = -ENOMEM;
        else snprintf(wrapped, n, "/%s/", names);
    }
    if (rc == 0) rc = pick_pairs(&stored, wrapped, &removed, &path_list);
    if (rc == 0) rc = Update_Upnp_Conf(NULL, 0, removed, 0); /* -EINVAL when none named */
    if (rc == 0) {
        char password[64];
        rc = Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "UiPassword", sizeof password,
                                        password);
        if (rc >= 0) {
            rc = 0;
            /* a media server that is not running is started first, already
               with the new configuration, so that it can be told now; it
               then needs no reload */
            bool started = Start_For_Removal();
            Tell_Mediatomb_Removals(path_list, password, stored, REMOVE_SESSION_BUDGET_MS);
            if (!started) Reload_Mediatomb(1);
        }
    }
    free(wrapped);
    free(path_list);
    Release_Upnp_Scan_List(stored);
    Release_Upnp_Scan_List(removed);
    return rc;
}

int Remove_Upnp_Scan_Pairs(const char *names, int lock)
{
    if (!names || !*names) return -EINVAL;
    int handle = -1;
    int rc = take_lock(lock, &handle);
    if (rc < 0) return rc;
    rc = remove_locked(names);
    drop_lock(handle);
    return rc;
}

int Edit_Upnp_Scan_Pair(const char *old_name, const char *new_name, const char *new_path,
                        const char *overlap_names)
{
    if (!old_name || !*old_name || !new_name || !*new_name || !new_path || !*new_path)
        return -EINVAL;
    int handle = -1;
    if (take_lock(1, &handle) < 0) return -ENOLCK;
    char *names = NULL;
    int rc = 0;
    if (overlap_names && *overlap_names) {
        size_t n = strlen(old_name) + strlen(overlap_names) + 2;
        names = (char *)malloc(n);
        if (!names) rc = -ENOMEM;
        else snprintf(names, n, "%s/%s", old_name, overlap_names);
    }
    if (rc == 0) rc = Remove_Upnp_Scan_Pairs(names ? names : old_name, 0);
    if (rc == 0) {
        Sleep_MSec(EDIT_PAUSE_MS);
        rc = Add_Upnp_Scan_Pair(new_name, new_path, 0, 0);
        if (rc > 0) rc = 0;
    }
    free(names);
    drop_lock(handle);
    return rc;
}
