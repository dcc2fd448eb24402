/* scanpath.h - spellings of scan-folder paths (library-internal).  One
 * directory has one stored spelling, and two spellings of one directory
 * (also through symbolic links) compare equal. */
#ifndef KELVARA_SCANPATH_H
#define KELVARA_SCANPATH_H

#include <string>

/* The stored spelling: repeated '/' collapsed and no trailing '/' ("/"
 * stays "/").  Nothing is resolved. */
std::string Canonical_Scan_Path(const char *path);
/* Is path (not NULL) already in that spelling? */
bool Scan_Path_Is_Canonical(const char *path);

/* The directory a run of Resolved_Scan_Path calls resolved last and where
 * it leads: folders side by side then cost one look at their own name.
 * Kept for one request (a directory replaced by a link later is not seen). */
struct path_resolver {
    std::string dir, real;
};

/* Where a path leads: its canonical spelling with the longest prefix that
 * exists resolved through symbolic links, the rest appended as spelled.
 * cache (may be NULL) is reused and updated. */
std::string Resolved_Scan_Path(const char *path, path_resolver *cache = NULL);

/* How two resolved paths relate: 2 the same directory, 1 a lies inside b,
 * 0 b lies inside a, -1 none of these. */
int Scan_Path_Relation(const std::string &a, const std::string &b);

#endif
