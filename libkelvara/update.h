/* update.h - the settings update with the settings already read
 * (library-internal). */
#ifndef KELVARA_UPDATE_H
#define KELVARA_UPDATE_H

#include "kelvara.h"

struct _T_STR_SECT_NODE_;

/* As Update_Upnp_Conf, on tree: the settings the caller read while holding
 * the settings-file lock (lock is then 0).  The tree stays the caller's and
 * is changed in place: after success it is what was written, after a
 * failure it is to be dropped.  NULL reads the file. */
int update_settings_tree(struct _T_STR_SECT_NODE_ *tree, _upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock);

#endif
