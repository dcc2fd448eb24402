/* pending.cpp - queueing removals the media server still has to be told
 * of, in the platform's settings format:
 *   [Removals]
 *   <path>=1 */
#include "pending.h"

#include "hostsvc.h"
#include "kelvara.h"
#include "nasconf.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define PENDING_MAX_BYTES (1024 * 1024)
#define LOCK_WAIT_MS      15000

int removals_pending_check(void)
{
    // O_NOFOLLOW makes the open fail when a symbolic link stands in the file's place, which
    // returns -ELOOP.
    int fd = open(KELVARA_MT_PENDING, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -errno;
    struct stat st;
    // The errno of fstat is taken before close, which could overwrite it.
    int rc = fstat(fd, &st) != 0 ? -errno : 0;
    close(fd);
    if (rc < 0) return rc;
    if (!S_ISREG(st.st_mode)) return -ENOTSUP;
    if (st.st_size > PENDING_MAX_BYTES) return -EFBIG;
    return 0;
}

int removals_pending_lock(int *handle)
{
    return Get_File_Lock(KELVARA_MT_PENDING, LOCK_WAIT_MS, handle);
}

// Reads, extends and replaces the whole file, so without the caller's lock two writers could lose
// each other's paths.
int removals_queue_locked(const std::vector<std::string> &paths)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = removals_pending_check();
    if (rc < 0) return rc;
    rc = Read_Conf_File(KELVARA_MT_PENDING, &tree);
    // No file yet counts as an empty queue: the section is then created in a new tree.
    if (rc == -ENOENT) rc = 0;
    if (rc >= 0 && !Find_Sect_Node(tree, REMOVALS_PENDING_SECTION))
        rc = Create_Sect_Node(&tree, REMOVALS_PENDING_SECTION);
    _T_STR_SECT_NODE_ *section = rc >= 0 ? Find_Sect_Node(tree, REMOVALS_PENDING_SECTION) : NULL;
    for (const std::string &path : paths)
        if (rc >= 0 && !path.empty()) rc = Set_Pair_String_Value(&section->pairs, path.c_str(), "1");
    // Written only once every non-empty path is in the tree; an earlier failure leaves the file as
    // it was.
    if (rc >= 0) rc = Replace_Conf_File(KELVARA_MT_PENDING, tree, 0600);
    Release_Sect_List(tree);
    return rc < 0 ? rc : 0;
}

int removals_queue(const std::vector<std::string> &paths)
{
    // With nothing to add, no lock is taken and no file is created.
    if (paths.empty()) return 0;
    int lock = -1;
    if (removals_pending_lock(&lock) != 0) return -ENOLCK;
    int rc = removals_queue_locked(paths);
    Release_File_Lock(lock);
    return rc;
}
