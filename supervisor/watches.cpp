/* watches.cpp - the directories the media server has to watch, against
 * the kernel's limit.  The daemon watches each directory of a scan folder
 * with inotify; beyond the limit new files silently stop arriving, and on
 * network file systems inotify never reports a change at all. */
#include "watches.h"
#include "daemonuser.h"
#include "folders.h"
#include "sandbox.h"
#include "watchneeds.h"
#include "kelvara.h"
#include "fileio.h"
#include "hostsvc.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

/* Counting stops after this long or this many directories: the count is
 * then a lower bound, which is all a warning needs. */
#define WATCH_COUNT_MS  2000
#define WATCH_COUNT_MAX 4000000L

static long g_lDirs = 0;
static long long g_llCountUntil = 0;

/* Counts one more entry of a walk: true once the walk is to stop (too
 * many entries, or out of time). */
static bool walk_done(long *entries)
{
    return ++*entries >= WATCH_COUNT_MAX || ((*entries & 1023) == 0 && Monotonic_MSec() > g_llCountUntil);
}

static int count_dir(const char *, const struct stat *, int type, struct FTW *)
{
    if (type != FTW_D) return 0;
    return walk_done(&g_lDirs) ? 1 : 0;
}

/* The kernel's limit: the one under the root when a test laid one there,
 * else the system's. */
static long watch_limit(void)
{
    long limit = -1;
    for (const char *path :
         {KELVARA_SYSROOT "/proc/sys/fs/inotify/max_user_watches", "/proc/sys/fs/inotify/max_user_watches"}) {
        FILE *f = fopen(path, "re");
        if (!f) continue;
        if (fscanf(f, "%ld", &limit) != 1) limit = -1;
        fclose(f);
        break;
    }
    return limit;
}

/* File systems whose changes inotify does not see (made elsewhere). */
static bool on_network(const char *path)
{
    struct statfs fs;
    if (statfs(path, &fs) != 0) return false;
    switch ((unsigned long)fs.f_type) {
    case 0x6969UL:     /* NFS */
    case 0x517BUL:     /* SMB */
    case 0xFF534D42UL: /* CIFS */
    case 0xFE534D42UL: /* SMB2 */
    case 0x65735546UL: /* FUSE (sshfs and the like) */
    case 0x564c:       /* NCP */
    case 0x00c36400UL: /* Ceph */ return true;
    default: return false;
    }
}

static std::vector<std::string> g_aTaken;
static long g_lUnreadable = 0;
static long g_lEntries = 0; /* of the walk for unreadable files */

static bool is_taken(const char *name)
{
    return Has_Extension(name, g_aTaken);
}

/* Can the file be opened for reading?  (Opened, not asked: the daemon's
 * confinement decides at the open.) */
static bool can_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

/* Media files that cannot be read, and folders that cannot be entered
 * (what lies in them is lost too), as the walk's user; hidden ones are
 * never imported and are passed over. */
static int count_unreadable(const char *path, const struct stat *, int type, struct FTW *ftw)
{
    const char *base = path + ftw->base;
    if (ftw->level > 0 && base[0] == '.') return type == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    /* (no link in a share is followed by the daemon) */
    if (type == FTW_DNR || (type == FTW_SL && is_taken(base)) || (type == FTW_F && is_taken(base) && !can_open(path)))
        g_lUnreadable++;
    return walk_done(&g_lEntries) ? FTW_STOP : FTW_CONTINUE;
}

/* What the walk as the daemon's user is given. */
struct unreadable_walk {
    const daemon_sandbox *box;
    const std::vector<std::pair<std::string, std::string>> *folders;
};

static void walk_unreadable(void *arg, std::string *out)
{
    const unreadable_walk *w = (const unreadable_walk *)arg;
    /* with the daemon's identity and confinement: what it may not open
       counts as unreadable, as it is to the daemon */
    if (Sandbox_Enter(w->box) < 0) _exit(1);
    g_lEntries = 0;
    g_llCountUntil = Monotonic_MSec() + WATCH_COUNT_MS;
    long total = 0;
    bool partial = false;
    std::string names;
    for (const auto &f : *w->folders) {
        if (f.second.empty() || partial) continue;
        g_lUnreadable = 0;
        partial = nftw(f.second.c_str(), count_unreadable, 32, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL) == FTW_STOP;
        if (g_lUnreadable) names += (names.empty() ? "" : "/") + f.first;
        total += g_lUnreadable;
    }
    *out = std::to_string(total) + (partial ? "+ " : " ") + names;
}

/* "<count>[+] <names>": the media files and folders of the scan folders
 * the daemon's user cannot read (at least: "+" when the walk ran out of
 * time) and the '/'-joined names of the folders holding them.  Walked as
 * that user in a process of its own. */
static std::string unreadable_files(const daemon_user *user,
                                    const std::vector<std::pair<std::string, std::string>> &folders)
{
    if (!user || !user->found) return "0 ";
    /* (read with our rights: the daemon's user may read its configuration
       only until the daemon has) */
    g_aTaken = Taken_Extensions(NULL);
    daemon_sandbox box;
    Sandbox_Prepare(&box);
    unreadable_walk w = {&box, &folders};
    std::string text;
    return Read_As_Daemon_User(user, walk_unreadable, &w, &text) == 0 && !text.empty() ? text : "0 ";
}

int Note_Watch_Needs(const daemon_user *user)
{
    std::vector<std::pair<std::string, std::string>> folders;
    int rc = Read_Scan_Folders(folders);
    if (rc < 0) return rc;
    g_lDirs = 0;
    g_llCountUntil = Monotonic_MSec() + WATCH_COUNT_MS;
    std::string network;
    bool partial = false;
    for (const auto &f : folders) {
        const char *path = f.second.c_str();
        if (!path[0]) continue;
        if (on_network(path)) network += (network.empty() ? "" : "/") + f.first;
        if (!partial && nftw(path, count_dir, 32, FTW_PHYS | FTW_MOUNT) == 1) partial = true;
    }
    std::string unreadable = unreadable_files(user, folders);
    size_t space = unreadable.find(' ');
    watch_needs w;
    w.dirs = g_lDirs;
    w.more_dirs = partial;
    w.limit = watch_limit();
    w.network = network;
    char *end = NULL;
    w.unreadable = strtol(unreadable.c_str(), &end, 10);
    w.more_unreadable = end && *end == '+';
    w.unreadable_folders = space == std::string::npos ? "" : unreadable.substr(space + 1);
    return watch_needs_write(w);
}
