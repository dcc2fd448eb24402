/* scanpath.cpp - spellings of scan-folder paths. */
#include "scanpath.h"
#include "fileio.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

// True for "/" itself, whose only slash is not a trailing one, and for an empty string.
bool Scan_Path_Is_Canonical(const char *path)
{
    size_t n = strlen(path);
    return !strstr(path, "//") && !(n > 1 && path[n - 1] == '/');
}

// Turns "/a//b/" into "/a/b" and "//" into "/"; NULL gives an empty string.
std::string Canonical_Scan_Path(const char *path)
{
    if (!path) return std::string();
    size_t n = strlen(path);
    /* most stored paths are canonical already */
    if (Scan_Path_Is_Canonical(path)) return std::string(path, n);
    std::string out;
    out.reserve(n);
    for (const char *p = path; *p; p++) {
        if (*p == '/' && !out.empty() && out.back() == '/') continue;
        out += *p;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Falls back to the path as given when it cannot be resolved.
static std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return Resolve_Path(path.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : path;
}

// The cache remembers only the last parent directory, so it pays off when siblings are resolved in
// succession.
std::string Resolved_Scan_Path(const char *path, path_resolver *cache)
{
    std::string fixed;
    if (!path || !Scan_Path_Is_Canonical(path)) {
        fixed = Canonical_Scan_Path(path);
        path = fixed.c_str();
    }
    const char *slash = strrchr(path, '/');
    if (!cache || !slash || !path[1]) return resolved(path);
    // The parent of "/a" is "/", so its length is 1, not 0.
    size_t dir_len = slash == path ? 1 : (size_t)(slash - path);
    if (cache->real.empty() || cache->dir.compare(0, std::string::npos, path, dir_len) != 0) {
        cache->dir.assign(path, dir_len);
        cache->real = resolved(cache->dir);
    }
    /* the parent's real spelling, then the name */
    std::string out;
    out.reserve(cache->real.size() + strlen(slash));
    // A root parent is left out because slash already brings the separator; "/" plus "/a" would
    // give "//a".
    if (cache->real != "/") out = cache->real;
    out += slash;
    struct stat st;
    // With the parent already real, only a symlink as last component needs a full resolve.
    if (lstat(out.c_str(), &st) == 0) return S_ISLNK(st.st_mode) ? resolved(path) : out;
    /* a missing name stays as spelled (as Resolve_Path leaves it) */
    return errno == ENOENT || errno == ENOTDIR ? out : resolved(path);
}

/* Does a lie strictly inside b? */
static bool inside(const std::string &a, const std::string &b)
{
    // Root ends in the separator itself, so the general test below would miss its children.
    if (b == "/") return a.size() > 1 && a[0] == '/';
    // The separator check keeps "/srv/music2" out of "/srv/music": the first 10 characters match,
    // but the next is '2'.
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// Compares text only, so both paths need the same kind of spelling. Gives 2 when equal, 1 when a
// lies in b, 0 when b lies in a, -1 otherwise.
int Scan_Path_Relation(const std::string &a, const std::string &b)
{
    if (a == b) return 2;
    if (inside(a, b)) return 1;
    if (inside(b, a)) return 0;
    return -1;
}
