/* pending.h - the file of removals the media server still has to be told
 * of (KELVARA_MT_PENDING): what queues a removal needs only the platform
 * layer, so the supervisor queues its own with it (built into the library
 * and the supervisor both). */
#ifndef KELVARA_PENDING_H
#define KELVARA_PENDING_H

#include <string>
#include <vector>

/* The section of the pending file that names the paths (one key each). */
#define REMOVALS_PENDING_SECTION "Removals"

/* Adds paths to the pending removals (under the file's lock).  0 or a
 * negative errno. */
int removals_queue(const std::vector<std::string> &paths);

/* Is the pending file fit to be read: none, or a regular file of a sane
 * size (looked at without blocking: a FIFO in its place must not hold a
 * caller up)?  0, -ENOTSUP, -EFBIG or another negative errno. */
int removals_pending_check(void);

/* Takes the pending file's own lock, held only while it is read or
 * written (released with Release_File_Lock).  0 or a negative errno. */
int removals_pending_lock(int *handle);

/* removals_queue with the lock held. */
int removals_queue_locked(const std::vector<std::string> &paths);

#endif
