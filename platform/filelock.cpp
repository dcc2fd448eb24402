/* filelock.cpp - cross-process exclusive locks on a file beside the path. */
#include "hostsvc.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#define LOCK_POLL_MS 10

int Get_File_Lock(const char *path, int wait_ms, int *handle)
{
    if (handle) *handle = -1;
    if (!path || !handle) return -EINVAL;
    char lock_path[PATH_MAX];
    int n = snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    if (n < 0 || (size_t)n >= sizeof lock_path) return -ENAMETOOLONG;
    int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    int waited = 0;
    for (;;) {
        // The non-blocking try comes before the time check, so wait_ms 0 still gets one attempt.
        // waited adds up the nominal sleeps: with 25, the tries fall at 0, 10, 20 and 30 before it
        // gives up.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *handle = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int e = errno;
            close(fd);
            return -e;
        }
        if (waited >= wait_ms) break;
        Sleep_MSec(LOCK_POLL_MS);
        waited += LOCK_POLL_MS;
    }
    close(fd);
    return -ETIMEDOUT;
}

int Release_File_Lock(int handle)
{
    if (handle < 0) return -EBADF;
    // The explicit unlock frees the lock even if a forked child still shares the descriptor, which
    // close alone would not.
    flock(handle, LOCK_UN);
    return close(handle) == 0 ? 0 : -errno;
}
