/* watches.cpp - the directories the media server has to watch, against
 * the kernel's limit.  The daemon watches each directory of a scan folder
 * with inotify; beyond the limit new files silently stop arriving, and on
 * network file systems inotify never reports a change at all. */
#include "watches.h"
#include "folders.h"
#include "kelvara.h"
#include "fileio.h"
#include "hostsvc.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/vfs.h>

#include <string>

/* Counting stops after this long or this many directories: the count is
 * then a lower bound, which is all a warning needs. */
#define WATCH_COUNT_MS 2000
#define WATCH_COUNT_MAX 4000000L

static long g_lDirs = 0;
static long long g_llCountUntil = 0;

static int count_dir(const char *, const struct stat *, int type, struct FTW *)
{
    if (type != FTW_D) return 0;
    if (++g_lDirs >= WATCH_COUNT_MAX || ((g_lDirs & 1023) == 0 && Monotonic_MSec() > g_llCountUntil)) return 1;
    return 0;
}

/* The kernel's limit: the one under the root when a test laid one there,
 * else the system's. */
static long watch_limit(void)
{
    long limit = -1;
    for (const char *path : {KELVARA_SYSROOT "/proc/sys/fs/inotify/max_user_watches",
                             "/proc/sys/fs/inotify/max_user_watches"}) {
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
    case 0x00c36400UL: /* Ceph */
        return true;
    default:
        return false;
    }
}

int Note_Watch_Needs(void)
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
    /* "directories <n>[+]\nlimit <n>\nnetwork <names>\n" */
    std::string text = "directories " + std::to_string(g_lDirs) + (partial ? "+" : "") + "\nlimit " +
                       std::to_string(watch_limit()) + "\nnetwork " + network + "\n";
    return Replace_Whole_File(KELVARA_MT_WATCHES, text.data(), text.size(), 0644);
}
