/* scanops.cpp - adding, removing and replacing scan folders under the
 * settings-file lock, keeping the media server in step.  A change is
 * checked whole before anything is written: a refused change changes
 * nothing. */
#include "kelvara.h"
#include "boundary.h"
#include "drops.h"
#include "settings.h"
#include "fileio.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "removals.h"
#include "scanpair.h"
#include "scanpath.h"
#include "update.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#define SCAN_NAME_MAX 128
#define SCAN_PATH_BUF 4096
#define EDIT_PAUSE_MS 300
/* The whole web-interface session of a removal, however many folders: for
 * a server started for it, and for one that runs (and is restarted
 * afterwards, whose start carries out what is left: the owner need not
 * wait for a server that is busy). */
#define REMOVE_SESSION_BUDGET_MS 10000
#define REMOVE_RUNNING_BUDGET_MS 1500
#define REMOVE_START_MS          8000
/* How long the daemon's task is asked for after a removal. */
#define DROP_TASK_BUDGET_MS 300

static int take_lock(int lock, int *handle)
{
    if (!lock) return 0;
    return settings_lock(handle);
}

static void drop_lock(int handle)
{
    if (handle >= 0) Release_File_Lock(handle);
}

/* The checks of a new folder that need nothing stored: a name of 1 to 128
 * bytes without '/' (the separator of name lists), a path of 1 to 4095
 * bytes. */
static int check_arguments(const char *name, const char *path)
{
    if (!name || !*name || !path || !*path) return -EINVAL;
    if (strlen(name) > SCAN_NAME_MAX || strchr(name, '/')) return -EINVAL;
    if (strlen(path) >= SCAN_PATH_BUF) return -EINVAL;
    return 0;
}

/* The checks of a new folder against the folders that stay (list): share,
 * name, overlap.  canonical receives the spelling to store. */
static int check_new_pair(const char *name, const char *path, const _scan_pair_ *list, std::string &canonical)
{
    char share[SCAN_PATH_BUF];
    if (Get_Share_Name_From_Path(1, path, sizeof share, share) < 0 || Is_Share_Exist(share) != 1) return ERR_NO_SHARE;
    canonical = scan_path_canonical(path);
    int rc = scanpair_name_in_list(name, list);
    if (rc == 1) return -EEXIST;
    if (rc != 0) return rc;
    int kind = -1;
    rc = scanpair_path_in_list(canonical.c_str(), NULL, list, NULL, &kind);
    return rc == 1 ? -ELOOP : rc;
}

/* Stores one checked folder into the settings read (tree). */
static int store_pair(_T_STR_SECT_NODE_ *tree, const char *name, const std::string &path, int media)
{
    _scan_pair_ pair = {NULL, (char *)name, (char *)path.c_str(), media};
    return update_settings_tree(tree, NULL, 0, &pair, 0);
}

/* Has the media server take up the settings as they are now (after the
 * settings lock is let go: a restart is no reason to hold it). */
static void take_up(int reload_mode)
{
    if (reload_mode == 1) Reload_Mediatomb(0);
    else if (reload_mode != 2) Reload_Mediatomb(1);
}

/* The settings and their folders, read once for a locked change. */
static int read_settings(_T_STR_SECT_NODE_ **tree, _scan_pair_ **list)
{
    int rc = Read_Conf_File(KELVARA_CONF_PATH, tree);
    return rc < 0 ? rc : Get_Upnp_Conf(0, -1, *tree, NULL, list, NULL);
}

static int add_locked(const char *name, const char *path, int media)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    _scan_pair_ *list = NULL;
    std::string canonical;
    int rc = read_settings(&tree, &list);
    if (rc >= 0) rc = check_new_pair(name, path, list, canonical);
    Release_Upnp_Scan_List(list);
    if (rc >= 0) rc = store_pair(tree, name, canonical, media);
    Release_Sect_List(tree);
    return rc;
}

int Add_Upnp_Scan_Pair_Media(const char *name, const char *path, int media, int lock, int reload_mode)
{
    return boundary_call([&]() -> int {
        int rc = check_arguments(name, path);
        if (rc < 0) return rc;
        if (media < 1 || media > SCAN_MEDIA_ALL) return -EINVAL;
        int handle = -1;
        rc = take_lock(lock, &handle);
        if (rc < 0) return rc;
        rc = add_locked(name, path, media);
        drop_lock(handle);
        if (rc >= 0) take_up(reload_mode);
        return rc;
    });
}

int Add_Upnp_Scan_Pair(const char *name, const char *path, int lock, int reload_mode)
{
    return boundary_call(
        [&]() -> int { return Add_Upnp_Scan_Pair_Media(name, path, SCAN_MEDIA_ALL, lock, reload_mode); });
}

/* Is name one of the names of the '/'-separated list names?  The test is
 * on the list wrapped in slashes, so a name holding '/' (which older
 * settings may have) names itself and each of its parts. */
static bool is_named(const std::string &wrapped, const char *name)
{
    return wrapped.find("/" + std::string(name) + "/") != std::string::npos;
}

/* Unlinks the stored pairs named in names into *removed, in file order, and
 * lists their paths (each in its stored spelling made canonical), in the
 * same order, in paths. */
static void pick_pairs(_scan_pair_ **stored, const char *names, _scan_pair_ **removed, std::vector<std::string> &paths)
{
    _scan_pair_ **tail = removed;
    std::string wrapped = "/" + std::string(names) + "/";
    for (_scan_pair_ **link = stored; *link;) {
        _scan_pair_ *p = *link;
        if (!is_named(wrapped, p->name)) {
            link = &p->next;
            continue;
        }
        *link = p->next;
        p->next = NULL;
        *tail = p;
        tail = &p->next;
        paths.push_back(scan_path_canonical(p->path));
    }
    for (_scan_pair_ *p = *removed; p; p = p->next) p->path = NULL;
}

/* Starts a media server that is stopped (no supervisor runs), so that it
 * can be told of the removal now.  True when it was stopped.  One whose
 * supervisor is (re)starting it is left to that start, which carries the
 * removal out. */
static bool start_for_removal(void)
{
    if (Get_Mediatomb_State(NULL, 0) != MT_STATE_STOPPED) return false;
    Start_Mediatomb(REMOVE_START_MS);
    return true;
}

/* Removes the picked pairs from the settings and stores added, the folder
 * that replaces them, in the same change (the settings hold the folders
 * under their old or their new names at every instant, so a request cut
 * off anywhere loses none); the web-interface password into password. */
static int remove_picked(_T_STR_SECT_NODE_ *tree, _scan_pair_ *removed, const std::vector<std::string> &paths,
                         _scan_pair_ *added, std::string &password)
{
    /* recorded as pending before the settings change: a crash between the
       two loses nothing (a pending path that is still scanned is passed
       over and dropped by the next session) */
    int rc = removals_queue(paths);
    if (rc < 0) return rc;
    _scan_pair_ **tail = &removed;
    while (*tail) tail = &(*tail)->next;
    *tail = added;
    rc = update_settings_tree(tree, NULL, 0, removed, 0); /* -EINVAL when none named */
    *tail = NULL;
    if (rc < 0) return rc;
    /* (the update made one when there was none) */
    const char *text = NULL;
    rc = Get_Sect_String_Pointer(tree, KELVARA_SECTION_GLOBAL, KELVARA_KEY_UI_PASSWORD, &text);
    if (rc < 0) return rc;
    password = text;
    return 0;
}

/* Does a folder that stays (kept) overlap one of paths?  The running
 * daemon's watch of the removed one then covers it, or the other way. */
static bool overlaps_kept(const std::vector<std::string> &paths, const _scan_pair_ *kept)
{
    path_resolver cache;
    for (const std::string &path : paths) {
        std::string resolved = scan_path_resolved(path.c_str());
        for (const _scan_pair_ *k = kept; k; k = k->next)
            if (k->path && scan_path_relation(resolved, scan_path_resolved(k->path, &cache)) >= 0) return true;
    }
    return false;
}

/* Is the running daemon idle, or only removing (what it was just told to)?
 * A scan it has still to make could take in a dropped folder whose
 * containers it did not have yet, so none was removed (and no scan of it
 * called off). */
static bool only_removing(void)
{
    char task[512];
    int rc = Get_Mediatomb_Task(DROP_TASK_BUDGET_MS, task, sizeof task);
    return rc == 0 || (rc == 1 && strncmp(task, "Removing: ", 10) == 0);
}

/* After the change, with the settings lock let go: has the media server
 * drop the removed folders (a server that is not running is started first,
 * already with the new configuration, so that it can be told now; it then
 * needs no restart) and has the supervisor take the change up.  The folders
 * that stay are read as they are now, less the one that replaced the
 * removed ones (added, or NULL): its containers are made anew under its
 * name.  A removal that only dropped folders (dropped: how it changed the
 * daemon's files), once the running daemon has dropped them, is noted as
 * such: the supervisor then need not restart it. */
static void tell_server(const std::string &password, const char *added, drop_note *dropped)
{
    time_t told_at = time(NULL);
    bool started = start_for_removal();
    _scan_pair_ *kept = NULL;
    if (Get_Upnp_Conf(0, -1, NULL, NULL, &kept, NULL) < 0) kept = NULL;
    for (_scan_pair_ **link = &kept; added && *link; link = &(*link)->next) {
        if (strcmp((*link)->name, added) != 0) continue;
        _scan_pair_ *gone = *link;
        *link = gone->next;
        gone->next = NULL;
        Release_Upnp_Scan_List(gone);
        break;
    }
    /* a server being restarted (for another change) cannot be told now;
       its start carries the removal out */
    int told =
        !started && Get_Mediatomb_State(NULL, 0) != MT_STATE_RUNNING
            ? -EAGAIN
            : removals_tell({}, password.c_str(), kept, started ? REMOVE_SESSION_BUDGET_MS : REMOVE_RUNNING_BUDGET_MS);
    if (!started && told == 0 && dropped && !dropped->from.empty() && !dropped->to.empty() &&
        !overlaps_kept(dropped->paths, kept) && only_removing()) {
        dropped->told = told_at;
        /* (unnoted, the change is taken up with a restart, as any) */
        drops_note(*dropped);
    }
    Release_Upnp_Scan_List(kept);
    /* when it could not be told, the removal is pending: the restart's
       fresh start carries it out; a replacement gives the server a moment
       after dropping the old folders before it reads the new one */
    if (!started || told < 0) {
        if (added) Sleep_MSec(EDIT_PAUSE_MS);
        Reload_Mediatomb(1);
    }
}

/* Does every removed folder (but the one named exempt) overlap path?  A
 * replacement may take along only folders that the new one contains, lies
 * in or equals: a stale page must not remove a folder nobody confirmed. */
static bool all_overlap(const _scan_pair_ *removed, const std::vector<std::string> &paths, const char *exempt,
                        const std::string &path)
{
    std::string target = scan_path_resolved(path.c_str());
    /* (the removed pairs' paths, in their order, are those of paths) */
    size_t i = 0;
    path_resolver cache;
    for (const _scan_pair_ *p = removed; p; p = p->next, i++) {
        if (exempt && strcmp(p->name, exempt) == 0) continue;
        if (i >= paths.size() || scan_path_relation(target, scan_path_resolved(paths[i].c_str(), &cache)) < 0)
            return false;
    }
    return true;
}

/* A locked change: the pairs named in names are removed and, when name is
 * given, the new folder added in the same write; every check runs before
 * anything is written.  *stage tells which part failed: 0 the removal (or
 * the change as a whole), 1 the new folder's checks. */
static int change_locked(const char *names, const char *exempt, const char *name, const char *path, int media,
                         int *stage, std::string &password, drop_note *dropped)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    _scan_pair_ *stored = NULL, *removed = NULL;
    std::vector<std::string> paths;
    std::string canonical;
    *stage = 0;
    int rc = read_settings(&tree, &stored);
    if (rc >= 0) pick_pairs(&stored, names, &removed, paths);
    if (rc >= 0 && !removed) rc = -EINVAL; /* no stored pair is named */
    if (rc >= 0 && name) {
        rc = check_new_pair(name, path, stored, canonical);
        if (rc < 0) *stage = 1;
    }
    if (rc >= 0 && name && !all_overlap(removed, paths, exempt, canonical)) rc = -EINVAL;
    _scan_pair_ added = {NULL, (char *)name, (char *)canonical.c_str(), media};
    /* a removal alone: how it changes the daemon's files */
    if (rc >= 0 && dropped) dropped->from = drops_live_digest();
    if (rc >= 0) rc = remove_picked(tree, removed, paths, name ? &added : NULL, password);
    if (rc >= 0 && dropped) {
        dropped->to = drops_live_digest();
        dropped->paths = paths;
    }
    Release_Sect_List(tree);
    Release_Upnp_Scan_List(stored);
    Release_Upnp_Scan_List(removed);
    return rc < 0 ? rc : 0;
}

int Remove_Upnp_Scan_Pairs(const char *names, int lock)
{
    return boundary_call([&]() -> int {
        if (!names || !*names) return -EINVAL;
        int handle = -1;
        int rc = take_lock(lock, &handle);
        if (rc < 0) return rc;
        int stage = 0;
        std::string password;
        drop_note dropped = {"", "", 0, {}};
        rc = change_locked(names, NULL, NULL, NULL, SCAN_MEDIA_ALL, &stage, password, &dropped);
        drop_lock(handle);
        if (rc >= 0) tell_server(password, NULL, &dropped);
        return rc;
    });
}

/* Replace_Upnp_Scan_Pairs_Media, with the folder named exempt (the one edited)
 * free of the overlap rule. */
static int replace_pairs(const char *names, const char *exempt, const char *name, const char *path, int media,
                         int *stage)
{
    int ignored;
    if (!stage) stage = &ignored;
    *stage = 0;
    if (!names || !*names) return -EINVAL;
    *stage = 1;
    int rc = check_arguments(name, path);
    if (rc < 0) return rc;
    if (media < 1 || media > SCAN_MEDIA_ALL) return -EINVAL;
    *stage = 0;
    int handle = -1;
    rc = take_lock(1, &handle);
    if (rc < 0) return rc;
    std::string password;
    rc = change_locked(names, exempt, name, path, media, stage, password, NULL);
    drop_lock(handle);
    if (rc >= 0) tell_server(password, name, NULL);
    return rc;
}

int Replace_Upnp_Scan_Pairs_Media(const char *names, const char *name, const char *path, int media, int *stage)
{
    return boundary_call([&]() -> int { return replace_pairs(names, NULL, name, path, media, stage); });
}

/* A name the media server files its container under as written: one the
 * library can be renamed to and from in place. */
static bool plain_name(const char *name)
{
    return !strpbrk(name, "\\\t\n\r");
}

/* Notes the rename old -> new for the supervisor, which carries it out in
 * the media library before the server's next start. */
static int queue_rename(const char *old_name, const char *new_name)
{
    char *text = NULL;
    size_t len = 0;
    int rc = Read_Whole_File(KELVARA_MT_RENAMES, KELVARA_MT_RENAMES_MAX, &text, &len);
    if (rc != 0 && rc != -ENOENT) return rc;
    std::string all = rc == 0 ? std::string(text, len) : "";
    free(text);
    all += std::string(old_name) + "\t" + new_name + "\n";
    return Replace_Whole_File(KELVARA_MT_RENAMES, all.data(), all.size(), 0644);
}

/* An edit that only renames a folder: its containers take the new name
 * where they are, nothing is imported again.  1 when it was done so (with
 * the result in *result), 0 when the edit is another one. */
static int rename_in_place(const char *old_name, const char *new_name, const char *new_path, int media, int *result)
{
    if (!plain_name(old_name) || !plain_name(new_name) || strcmp(old_name, new_name) == 0) return 0;
    if (check_arguments(new_name, new_path) < 0) return 0;
    int handle = -1;
    int rc = take_lock(1, &handle);
    if (rc < 0) {
        *result = rc;
        return 1;
    }
    _T_STR_SECT_NODE_ *tree = NULL;
    _scan_pair_ *list = NULL;
    int done = 0;
    rc = read_settings(&tree, &list);
    _scan_pair_ **link = &list;
    while (rc >= 0 && *link && strcmp((*link)->name, old_name) != 0) link = &(*link)->next;
    _scan_pair_ *old = rc >= 0 ? *link : NULL;
    if (old && old->media == media && scan_path_canonical(new_path) == old->path) {
        done = 1;
        /* (against the folders that stay: a new spelling of its own name is
           no clash) */
        *link = old->next;
        rc = scanpair_name_in_list(new_name, list);
        *link = old;
        if (rc == 1) rc = -EEXIST;
        /* noted first: a rename noted that the settings do not show is
           passed over */
        if (rc == 0) rc = queue_rename(old_name, new_name);
        _scan_pair_ renamed = {NULL, (char *)new_name, old->path, media};
        _scan_pair_ gone = {&renamed, (char *)old_name, NULL, media};
        if (rc == 0) rc = update_settings_tree(tree, NULL, 0, &gone, 0);
    }
    Release_Sect_List(tree);
    Release_Upnp_Scan_List(list);
    drop_lock(handle);
    if (done && rc >= 0) Reload_Mediatomb(1);
    *result = rc < 0 ? rc : 0;
    return done || rc < 0;
}

int Edit_Upnp_Scan_Pair_Media(const char *old_name, const char *new_name, const char *new_path,
                              const char *overlap_names, int media)
{
    return boundary_call([&]() -> int {
        if (!old_name || !*old_name || !new_name || !*new_name || !new_path || !*new_path) return -EINVAL;
        int result = 0;
        if ((!overlap_names || !*overlap_names) && media >= 1 && media <= SCAN_MEDIA_ALL &&
            rename_in_place(old_name, new_name, new_path, media, &result))
            return result;
        std::string names = old_name;
        if (overlap_names && *overlap_names) names = names + "/" + overlap_names;
        return replace_pairs(names.c_str(), old_name, new_name, new_path, media, NULL);
    });
}

int Edit_Upnp_Scan_Pair(const char *old_name, const char *new_name, const char *new_path, const char *overlap_names)
{
    return boundary_call([&]() -> int {
        return Edit_Upnp_Scan_Pair_Media(old_name, new_name, new_path, overlap_names, SCAN_MEDIA_ALL);
    });
}
