/* statefile.h - the platform layer's own state files (sessions, share
 * registrations), each rewritten whole under its lock. */
#ifndef NASPLAT_STATEFILE_H
#define NASPLAT_STATEFILE_H

struct _T_STR_SECT_NODE_;

/* Reads the state file at path under its lock (an empty tree when it does
 * not exist yet), lets edit() change the tree, and replaces the file with
 * the result (mode 0600).  A negative result of edit() leaves the file as
 * it was.  0 or a negative errno. */
int Edit_State_File(const char *path, int (*edit)(_T_STR_SECT_NODE_ **tree, void *arg), void *arg);

#endif
