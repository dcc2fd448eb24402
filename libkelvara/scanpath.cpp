/* scanpath.cpp - spellings of scan-folder paths. */
#include "scanpath.h"
#include "fileio.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

bool scan_path_is_canonical(const char *path)
{
    // The flag must match the one scan_path_canonical passes, or a path accepted here could still
    // differ from its stored spelling.
    return Is_Plain_Path(path, PATH_DOTS_KEPT);
}

std::string scan_path_canonical(const char *path)
{
    std::string out;
    Normalise_Path(path, PATH_DOTS_KEPT, out);
    return out;
}

static std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    // When resolving fails, the path is handed back as spelled.
    return Resolve_Path(path.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : path;
}

std::string scan_path_resolved(const char *path, path_resolver *cache)
{
    std::string fixed;
    if (!path || !scan_path_is_canonical(path)) {
        fixed = scan_path_canonical(path);
        path = fixed.c_str();
    }
    const char *slash = strrchr(path, '/');
    // Testing slash first keeps an empty path away from path[1]; "/" has no parent to cache.
    if (!cache || !slash || !path[1]) return resolved(path);
    // "/vol/Music" gives the parent "/vol", "/Music" gives "/".
    size_t dir_len = slash == path ? 1 : (size_t)(slash - path);
    if (cache->real.empty() || cache->dir.compare(0, std::string::npos, path, dir_len) != 0) {
        cache->dir.assign(path, dir_len);
        cache->real = resolved(cache->dir);
    }
    /* the parent's real spelling, then the name */
    std::string out;
    out.reserve(cache->real.size() + strlen(slash));
    // Skipped for the root because slash already brings the '/', and "/" plus "/a" would read
    // "//a".
    if (cache->real != "/") out = cache->real;
    out += slash;
    struct stat st;
    // Only the last name can still be a link here, since the parent is already resolved.
    if (lstat(out.c_str(), &st) == 0) return S_ISLNK(st.st_mode) ? resolved(path) : out;
    /* a missing name stays as spelled (as Resolve_Path leaves it) */
    return errno == ENOENT || errno == ENOTDIR ? out : resolved(path);
}

/* Does a lie strictly inside b? */
static bool inside(const std::string &a, const std::string &b)
{
    if (b == "/") return a.size() > 1 && a[0] == '/';
    // The '/' test keeps "/vol/Music2" from counting as inside "/vol/Music".
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

int scan_path_relation(const std::string &a, const std::string &b)
{
    if (a == b) return 2;
    if (inside(a, b)) return 1;
    if (inside(b, a)) return 0;
    return -1;
}
