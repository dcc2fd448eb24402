/* scanpath.h - spellings of scan-folder paths (library-internal; shared by
 * the library's files, so lower case with the prefix scan_path_).  One
 * directory has one stored spelling, and two spellings of one directory
 * (also through symbolic links) compare equal. */
#ifndef KELVARA_SCANPATH_H
#define KELVARA_SCANPATH_H

#include <string>

/* The stored spelling: the path normalised with its dot components kept
 * (repeated '/' collapsed, no trailing '/', "/" stays "/"); "" for NULL.
 * Nothing is resolved. */
std::string scan_path_canonical(const char *path);
/* Is path (not NULL) already in that spelling? */
bool scan_path_is_canonical(const char *path);

/* The directory a run of scan_path_resolved calls resolved last and where
 * it leads: folders side by side then cost one look at their own name.
 * Kept for one request (a directory replaced by a link later is not seen). */
struct path_resolver {
    std::string dir, real;
};

/* Where a path leads: its canonical spelling with the longest prefix that
 * exists resolved through symbolic links, the rest appended as spelled.
 * cache (may be NULL) is reused and updated. */
std::string scan_path_resolved(const char *path, path_resolver *cache = NULL);

/* How two resolved paths relate: 2 the same directory, 1 a lies inside b,
 * 0 b lies inside a, -1 none of these. */
int scan_path_relation(const std::string &a, const std::string &b);

#endif
