/* scanpair.h - scan-folder list nodes (library-internal). */
#ifndef KELVARA_SCANPAIR_H
#define KELVARA_SCANPAIR_H

#include "kelvara.h"

/* A new node as one heap block: the node, then name, then path, each with
 * its terminator; next is NULL.  NULL when the allocation fails.  Freed
 * with free() or as part of a list by Release_Upnp_Scan_List. */
_scan_pair_ *New_Scan_Pair_Node(const char *name, const char *path);

#endif
