/* scanpair.h - scan-folder list nodes (library-internal). */
#ifndef KELVARA_SCANPAIR_H
#define KELVARA_SCANPAIR_H

#include "kelvara.h"

/* A new node as one heap block: the node, then name, then path, each with
 * its terminator; next is NULL.  NULL when the allocation fails.  Freed
 * with free() or as part of a list by Release_Upnp_Scan_List. */
_scan_pair_ *New_Scan_Pair_Node(const char *name, const char *path);

/* The name rule against list as it is (NULL: no folders), as
 * Is_Scan_Pair_Name_Exist answers. */
int Scan_Name_In_List(const char *name, const _scan_pair_ *list);

/* The overlap rule against list as it is (NULL: no folders), as
 * Is_Scan_Pair_Path_Overlapped answers. */
int Scan_Path_In_List(const char *new_path, const char *old_path, const _scan_pair_ *list,
                      _scan_pair_ **overlap_list, int *overlap_kind);

#endif
