/* scanpath.cpp - spellings of scan-folder paths. */
#include "scanpath.h"
#include "fileio.h"

#include <limits.h>

std::string Canonical_Scan_Path(const char *path)
{
    std::string out;
    if (!path) return out;
    for (const char *p = path; *p; p++) {
        if (*p == '/' && !out.empty() && out.back() == '/') continue;
        out += *p;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string Resolved_Scan_Path(const char *path)
{
    std::string canonical = Canonical_Scan_Path(path);
    char buf[PATH_MAX];
    return Resolve_Path(canonical.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : canonical;
}

/* Does a lie strictly inside b? */
static bool inside(const std::string &a, const std::string &b)
{
    if (b == "/") return a.size() > 1 && a[0] == '/';
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

int Scan_Path_Relation(const std::string &a, const std::string &b)
{
    if (a == b) return 2;
    if (inside(a, b)) return 1;
    if (inside(b, a)) return 0;
    return -1;
}
