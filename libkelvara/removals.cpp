/* removals.cpp - removals of scan folders that the media server still has
 * to be told of.  A removal that cannot reach the media server (stopped,
 * starting too slowly, web interface not answering) is kept in a file of
 * its own until a later session carries it out: the next removal, or the
 * run that follows each start of the media server. */
#include "kelvara.h"
#include "boundary.h"
#include "settings.h"
#include "webclient.h"
#include "nasconf.h"
#include "fileio.h"
#include "hostsvc.h"
#include "removals.h"
#include "pending.h"
#include "scanpath.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

/* Sessions with the media server are one at a time, under a lock of their
 * own (never the settings lock: a change need not wait for one); the
 * pending file itself is changed under a short lock. */
#define SESSION_LOCK KELVARA_APP_DIR "/etc/removals.session"
/* Budget of the session that the run after a start carries out. */
#define FLUSH_BUDGET_MS 10000

/* Where the kept folders lead, each resolved once. */
static std::vector<std::string> resolved_kept(const _scan_pair_ *kept)
{
    std::vector<std::string> out;
    path_resolver cache;
    for (const _scan_pair_ *k = kept; k; k = k->next)
        if (k->path) out.push_back(scan_path_resolved(k->path, &cache));
    return out;
}

/* Is the path the directory of a kept folder or inside one?  (A kept
 * folder inside the path is spared by the session instead.) */
static bool is_kept(const std::string &path, const std::vector<std::string> &kept)
{
    std::string resolved = scan_path_resolved(path.c_str());
    for (const std::string &k : kept) {
        int relation = scan_path_relation(resolved, k);
        if (relation == 1 || relation == 2) return true;
    }
    return false;
}

/* The kept folders, in the spelling the removal paths use. */
static std::vector<std::string> kept_paths(const _scan_pair_ *kept)
{
    std::vector<std::string> out;
    for (const _scan_pair_ *k = kept; k; k = k->next)
        if (k->path) out.push_back(scan_path_canonical(k->path));
    return out;
}

/* Appends paths to out, leaving out those that are scanned again (kept
 * folders, each resolved once, in kept_dirs). */
static void append_paths(std::vector<std::string> &out, const std::vector<std::string> &paths,
                         const std::vector<std::string> &kept_dirs)
{
    for (const std::string &path : paths)
        if (!path.empty() && !is_kept(path, kept_dirs)) out.push_back(path);
}

/* Every pending path, into read. */
static int read_pending(std::vector<std::string> &read)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = removals_pending_check();
    if (rc < 0) return rc;
    rc = Read_Conf_File(KELVARA_MT_PENDING, &tree);
    if (rc == -ENOENT) return 0;
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *section = Find_Sect_Node(tree, REMOVALS_PENDING_SECTION);
    for (_T_STR_PAIR_NODE_ *p = section ? section->pairs : NULL; p; p = p->next) read.push_back(p->key);
    Release_Sect_List(tree);
    return 0;
}

/* Takes the paths done (carried out, or dropped as scanned again) out of
 * the pending removals; what was queued meanwhile stays. */
static int drop_done(const std::vector<std::string> &done)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = removals_pending_check();
    if (rc >= 0) rc = Read_Conf_File(KELVARA_MT_PENDING, &tree);
    if (rc == -ENOENT) return 0;
    std::vector<std::string> left;
    _T_STR_SECT_NODE_ *section = rc >= 0 ? Find_Sect_Node(tree, REMOVALS_PENDING_SECTION) : NULL;
    for (const _T_STR_PAIR_NODE_ *p = section ? section->pairs : NULL; p; p = p->next)
        if (std::find(done.begin(), done.end(), p->key) == done.end()) left.push_back(p->key);
    Release_Sect_List(tree);
    if (rc < 0) return rc;
    if (left.empty()) {
        if (unlink(KELVARA_MT_PENDING) != 0 && errno != ENOENT) return -errno;
        Sync_Parent_Dir(KELVARA_MT_PENDING);
        return 0;
    }
    tree = NULL;
    rc = Create_Sect_Node(&tree, REMOVALS_PENDING_SECTION);
    section = rc >= 0 ? Find_Sect_Node(tree, REMOVALS_PENDING_SECTION) : NULL;
    for (const std::string &path : left)
        if (rc >= 0) rc = Set_Pair_String_Value(&section->pairs, path.c_str(), "1");
    if (rc >= 0) rc = Replace_Conf_File(KELVARA_MT_PENDING, tree, 0600);
    Release_Sect_List(tree);
    return rc < 0 ? rc : 0;
}

static int tell_locked(const std::vector<std::string> &paths, const char *password, const _scan_pair_ *kept,
                       int budget_ms)
{
    std::vector<std::string> todo, read;
    int lock = -1;
    if (removals_pending_lock(&lock) != 0) return -ENOLCK;
    int rc = read_pending(read);
    Release_File_Lock(lock);
    if (rc < 0) return rc;
    if (!read.empty() || !paths.empty()) {
        const std::vector<std::string> kept_dirs = resolved_kept(kept);
        append_paths(todo, read, kept_dirs);
        append_paths(todo, paths, kept_dirs);
    }

    int incomplete = 0;
    if (!todo.empty()) rc = mt_run_removal_session(todo, kept_paths(kept), password, budget_ms, &incomplete);
    if (removals_pending_lock(&lock) != 0) return -ENOLCK;
    int kept_rc = 0;
    if (rc >= 0 && !incomplete) {
        /* what this session read and handled goes; what others queued
           while it ran stays for the next */
        read.insert(read.end(), paths.begin(), paths.end());
        kept_rc = drop_done(read);
    } else if (!paths.empty()) {
        /* kept for a later session; earlier pending ones are still there */
        kept_rc = removals_queue_locked(paths);
    }
    Release_File_Lock(lock);
    if (kept_rc < 0) return kept_rc;
    return rc < 0 ? rc : incomplete ? -EAGAIN : 0;
}

/* Sessions after the first, for what requests that found one running
 * queued meanwhile; at most this many. */
#define MORE_SESSIONS 4
/* ... each given at least this much of the budget */
#define MIN_SESSION_MS 300

int removals_tell(const std::vector<std::string> &paths, const char *password, const _scan_pair_ *kept, int budget_ms)
{
    int session = -1;
    int rc = Get_File_Lock(SESSION_LOCK, 0, &session);
    if (rc == -ETIMEDOUT) {
        /* one runs: it carries out what is pending once done (below), so
           this request need not wait its turn */
        rc = removals_queue(paths);
        return rc < 0 ? rc : 1;
    }
    if (rc != 0) return rc;
    const long long end = Monotonic_MSec() + budget_ms;
    rc = tell_locked(paths, password, kept, budget_ms);
    Release_File_Lock(session);
    /* (within the one budget) */
    for (int round = 0; rc == 0 && round < MORE_SESSIONS && access(KELVARA_MT_PENDING, F_OK) == 0; round++) {
        long long left = end - Monotonic_MSec();
        if (left < MIN_SESSION_MS) break;
        /* (one that took the lock meanwhile does this itself) */
        if (Get_File_Lock(SESSION_LOCK, 0, &session) != 0) break;
        /* the folders as they are now: those queued meanwhile are gone
           from them, or were added again */
        _scan_pair_ *now = NULL;
        rc = Get_Upnp_Conf(0, -1, NULL, NULL, &now, NULL);
        if (rc >= 0) rc = tell_locked({}, password, now, (int)left);
        Release_Upnp_Scan_List(now);
        Release_File_Lock(session);
    }
    return rc < 0 ? rc : 0;
}

int Flush_Mediatomb_Removals(int wait_ms)
{
    return boundary_call([&]() -> int {
        if (access(KELVARA_MT_PENDING, F_OK) != 0) return 0;
        /* wait for the web interface; the settings are read as they are (a
           change replaces them whole), not held */
        mt_wait_web(wait_ms);
        _scan_pair_ *kept = NULL;
        char password[UI_PASSWORD_SIZE];
        int rc = Get_Upnp_Conf(0, -1, NULL, NULL, &kept, NULL);
        if (rc >= 0) rc = settings_read_ui_password(password, sizeof password);
        if (rc >= 0) rc = removals_tell({}, password, kept, FLUSH_BUDGET_MS);
        Release_Upnp_Scan_List(kept);
        return rc;
    });
}
