/* statefile.cpp - locked read-edit-replace of the platform's state files. */
#include "statefile.h"
#include "fileio.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "paths.h"

#include <errno.h>

// Runs a caller's edit on a parsed state file between taking its lock and releasing it, so edits
// made through here cannot overwrite each other's changes.
#define STATE_LOCK_WAIT_MS 15000

int Edit_State_File(const char *path, int (*edit)(_T_STR_SECT_NODE_ **tree, void *arg), void *arg)
{
    int rc = Make_Dirs(NASPLAT_STATE_DIR, 0755);
    if (rc < 0) return rc;
    int lock = -1;
    rc = Get_File_Lock(path, STATE_LOCK_WAIT_MS, &lock);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *tree = NULL;
    rc = Read_Conf_File(path, &tree);
    // A missing file counts as success, so edit() still runs and can fill it.
    if (rc == -ENOENT) rc = 0;
    if (rc >= 0) rc = edit(&tree, arg);
    if (rc >= 0) rc = Replace_Conf_File(path, tree, 0600);
    Release_Sect_List(tree);
    Release_File_Lock(lock);
    return rc;
}
