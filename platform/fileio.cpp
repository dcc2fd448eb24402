#include "fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int Read_Whole_File(const char *path, size_t max, char **data, size_t *len)
{
    if (data) *data = NULL;
    if (len) *len = 0;
    if (!path || !data) return -EINVAL;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    size_t cap = 4096, used = 0;
    char *buf = (char *)malloc(cap + 1);
    if (!buf) {
        close(fd);
        return -ENOMEM;
    }
    for (;;) {
        if (used == cap) {
            if (cap > max) {
                free(buf);
                close(fd);
                return -EFBIG;
            }
            size_t ncap = cap * 2;
            char *nbuf = (char *)realloc(buf, ncap + 1);
            if (!nbuf) {
                free(buf);
                close(fd);
                return -ENOMEM;
            }
            buf = nbuf;
            cap = ncap;
        }
        ssize_t n = read(fd, buf + used, cap - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            free(buf);
            close(fd);
            return -e;
        }
        if (n == 0) break;
        used += (size_t)n;
    }
    close(fd);
    if (used > max) {
        free(buf);
        return -EFBIG;
    }
    buf[used] = '\0';
    *data = buf;
    if (len) *len = used;
    return 0;
}

static int write_all(int fd, const void *data, size_t len)
{
    const char *p = (const char *)data;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // write may accept only part of the data, so p and len move on by what it took.
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* Writes data to the file opened for writing (or -errno), then closes it. */
static int write_and_close(int fd, const void *data, size_t len)
{
    if (fd < 0) return -errno;
    int rc = write_all(fd, data, len);
    if (rc == 0 && fsync(fd) != 0) rc = -errno;
    if (close(fd) != 0 && rc == 0) rc = -errno;
    return rc;
}

int Write_Whole_File(const char *path, const void *data, size_t len, mode_t mode)
{
    if (!path || (!data && len)) return -EINVAL;
    return write_and_close(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode), data, len);
}

int Replace_Whole_File(const char *path, const void *data, size_t len, mode_t mode)
{
    if (!path || (!data && len)) return -EINVAL;
    char temp[PATH_MAX];
    int n = snprintf(temp, sizeof temp, "%s.tmp.%d", path, (int)getpid());
    if (n < 0 || (size_t)n >= sizeof temp) return -ENAMETOOLONG;
    /* the copy is a new file: whatever has its name (one left by a crash,
       a link someone who may write the folder put there) is replaced,
       never written through */
    unlink(temp);
    int rc = write_and_close(open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), data, len);
    if (rc == -EEXIST) return rc; /* (not ours to remove) */
    if (rc == 0 && rename(temp, path) != 0) rc = -errno;
    if (rc != 0) {
        unlink(temp);
        return rc;
    }
    Sync_Parent_Dir(path);
    return 0;
}

int Sync_Parent_Dir(const char *path)
{
    if (!path) return -EINVAL;
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else {
        size_t n = (size_t)(slash - path);
        if (n >= sizeof dir) return -ENAMETOOLONG;
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int rc = fsync(fd) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

int Make_Dirs(const char *dir, mode_t mode)
{
    if (!dir || !*dir) return -EINVAL;
    char buf[PATH_MAX];
    size_t n = strlen(dir);
    if (n >= sizeof buf) return -ENAMETOOLONG;
    memcpy(buf, dir, n + 1);
    for (char *p = buf + 1;; p++) {
        if (*p == '/' || *p == '\0') {
            char c = *p;
            *p = '\0';
            if (mkdir(buf, mode) != 0 && errno != EEXIST) return -errno;
            *p = c;
            if (c == '\0') break;
        }
    }
    return 0;
}

int Resolve_Path(const char *path, char *buffer, size_t size)
{
    if (!path || path[0] != '/' || !buffer || size == 0) return -EINVAL;
    buffer[0] = '\0';
    std::string head = path, tail, out;
    for (;;) {
        char real[PATH_MAX];
        if (realpath(head.c_str(), real)) {
            out = real;
            if (!tail.empty()) out += (out == "/" ? tail.substr(1) : tail);
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return -errno;
        size_t slash = head.rfind('/');
        if (head == "/") return -ENOENT;
        // With /data a link to /vol and no /data/new, "/data/new/x" moves "/x" and then "/new"
        // into tail, resolves "/data" to "/vol" and yields "/vol/new/x".
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
    if (out.size() >= size) return -EOVERFLOW;
    memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
}

bool Is_Plain_Path(const char *path, path_dots dots)
{
    for (const char *c = path; *c;) {
        const char *slash = strchr(c, '/');
        size_t n = slash ? (size_t)(slash - c) : strlen(c);
        bool dot = (n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.');
        if (dots != PATH_DOTS_KEPT && dot) return false;
        if (!slash) return true;
        /* an empty component: repeated or trailing '/' (a lone "/" is plain) */
        if (slash[1] == '\0') return slash == path;
        if (slash[1] == '/') return false;
        c = slash + 1;
    }
    return true;
}

bool Normalise_Path(const char *path, path_dots dots, std::string &out)
{
    out.clear();
    if (!path) return false;
    if (Is_Plain_Path(path, dots)) {
        out = path;
        return true;
    }
    const bool absolute = path[0] == '/';
    const size_t root = absolute ? 1 : 0;
    if (absolute) out = "/";
    for (const char *c = path; *c;) {
        while (*c == '/') c++;
        if (!*c) break;
        const char *slash = strchr(c, '/');
        size_t n = slash ? (size_t)(slash - c) : strlen(c);
        bool dot = n == 1 && c[0] == '.', dotdot = n == 2 && c[0] == '.' && c[1] == '.';
        if ((dot || dotdot) && dots == PATH_DOTS_REFUSED) {
            out.clear();
            return false;
        }
        if (dot && dots == PATH_DOTS_RESOLVED) {
            c += n;
            continue;
        }
        if (dotdot && dots == PATH_DOTS_RESOLVED) {
            size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos || cut < root ? root : cut);
            c += n;
            continue;
        }
        if (out.size() > root) out += '/';
        out.append(c, n);
        c += n;
    }
    return true;
}
