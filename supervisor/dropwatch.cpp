/* dropwatch.cpp - watching the scan folders the running daemon still
 * watches after they were taken off it. */
#include "dropwatch.h"

#include "hostsvc.h"
#include "kelvara.h"
#include "photocopies.h"

#include <errno.h>
#include <ftw.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/* What makes the daemon take something in (and a folder that goes: it
 * then waits for the folder to come back). */
#define DROP_EVENTS (IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)
/* Beyond this the folders are not watched but the daemon restarted: the
 * supervisor must not stall on a walk. */
#define DROP_WALK_MS      2000
#define DROP_WALK_ENTRIES 500000L

/* The walk's state (nftw passes none; the supervisor has one thread). */
static struct {
    int fd;
    time_t since;
    bool copies;
    long entries;
    long long until;
    int found; /* 1: something calls for a restart; a negative errno */
} g_walk;

static int look_at(const char *path, const struct stat *st, int type, struct FTW *)
{
    if (++g_walk.entries > DROP_WALK_ENTRIES || ((g_walk.entries & 1023) == 0 && Monotonic_MSec() > g_walk.until)) {
        g_walk.found = 1;
        return 1;
    }
    /* changed since the daemon was told: it may have taken it in again */
    if ((type == FTW_F || type == FTW_D || type == FTW_SL) && st->st_ctime >= g_walk.since) {
        g_walk.found = 1;
        return 1;
    }
    if (type == FTW_F && g_walk.copies && photo_copy_coder(path)) {
        g_walk.found = 1;
        return 1;
    }
    if (type == FTW_D && inotify_add_watch(g_walk.fd, path, DROP_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        /* (one it cannot enter is no more the daemon's to watch) */
        if (errno == EACCES) return 0;
        g_walk.found = errno == ENOSPC ? 1 : -errno;
        return 1;
    }
    return 0;
}

int Drop_Watch_Add(drop_watch *w, const std::vector<std::string> &paths, time_t since, bool copies)
{
    if (w->fd < 0) w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0) return -errno;
    g_walk = {w->fd, since, copies, 0, Monotonic_MSec() + DROP_WALK_MS, 0};
    for (const std::string &path : paths) {
        struct stat st;
        /* gone already: the daemon waits for it to come back */
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
        /* copies it made already are still served */
        if (copies && lstat((KELVARA_MT_COPIES + path).c_str(), &st) == 0) return 1;
        nftw(path.c_str(), look_at, 32, FTW_PHYS);
        if (g_walk.found) return g_walk.found;
    }
    return 0;
}

bool Drop_Watch_Changed(drop_watch *w)
{
    if (w->fd < 0) return false;
    bool changed = false;
    alignas(struct inotify_event) char buffer[4096];
    while (read(w->fd, buffer, sizeof buffer) > 0) changed = true;
    return changed;
}

void Drop_Watch_End(drop_watch *w)
{
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
}
