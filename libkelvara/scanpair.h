/* scanpair.h - scan-folder list nodes (library-internal). */
#ifndef KELVARA_SCANPAIR_H
#define KELVARA_SCANPAIR_H

#include "kelvara.h"
#include "nasconf.h"

#include <string_view>
#include <unordered_map>

/* The kinds of media each folder serves, looked up by name in the pairs of
 * the settings' kinds section through a hash, so a long list costs one
 * lookup a folder.  The first pair of a name counts. */
typedef struct scan_media_index {
    std::unordered_map<std::string_view, const char *> by_name;
} scan_media_index;

/* Prepares index for kinds (NULL: every folder serves all three). */
void scanpair_index_media(scan_media_index *index, _T_STR_PAIR_NODE_ *kinds);
/* The SCAN_MEDIA_ bits of the folder called name; a folder without an
 * entry, or with one that does not read, serves all. */
int scanpair_media_of(const scan_media_index *index, const char *name);

/* A new node as one heap block: the node, then name, then path, each with
 * its terminator; next is NULL.  NULL when the allocation fails.  Freed
 * with free() or as part of a list by Release_Upnp_Scan_List. */
_scan_pair_ *scanpair_new_node(const char *name, const char *path);

/* The name rule against list as it is (NULL: no folders), as
 * Is_Scan_Pair_Name_Exist answers. */
int scanpair_name_in_list(const char *name, const _scan_pair_ *list);

/* The overlap rule against list as it is (NULL: no folders), as
 * Is_Scan_Pair_Path_Overlapped answers. */
int scanpair_path_in_list(const char *new_path, const char *old_path, const _scan_pair_ *list,
                          _scan_pair_ **overlap_list, int *overlap_kind);

#endif
