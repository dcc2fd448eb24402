/* keep.h - files the media server cannot take without ending or without
 * stalling, which the supervisor keeps from it until they change. */
#ifndef KELVARA_KEEP_H
#define KELVARA_KEEP_H

#include "keptfiles.h"

#include <sys/types.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

struct daemon_user;

/* Did the daemon end on a photo it could not read (its last words, as
 * Last_Daemon_Words gives them)? */
bool Ended_On_A_Photo(const std::string &words);

/* The photos of the scan folders (the files the configuration maps to
 * image/jpeg) that the daemon's metadata reader cannot read, as the
 * daemon's user: empty, cut short or still being written, not what their
 * name says, or not readable by that user.  Walked in a process of its
 * own, within a bounded time.  0 or a negative code. */
int Find_Unfit_Photos(const daemon_user *user, const std::vector<std::pair<std::string, std::string>> &folders,
                      std::vector<kept_file> &out);

/* Of the files kept before (list), those that still must be: one that has
 * not changed since is kept as it is; a photo that changed is tried again
 * (as the daemon's user), another file that changed is let through (it
 * is watched again); one that is gone is dropped. */
void Recheck_Kept_Files(const daemon_user *user, std::vector<kept_file> &list);

/* Has a file of the list changed since it was kept, and then not changed
 * for settle_s seconds (written in full by now)? */
bool Kept_File_Settled(const std::vector<kept_file> &list, int settle_s);

/* The daemon's reads of files in the scan folders: what it has open now
 * (paths), for Slow_Reads to follow. */
std::vector<std::string> Daemon_Open_Files(pid_t daemon,
                                           const std::vector<std::pair<std::string, std::string>> &folders);

/* Is the file an item of the daemon's library (so a read of it is a TV
 * playing it, not the daemon taking it in)?  Asked as the daemon's user. */
bool In_Media_Library(const daemon_user *user, const std::string &path);

/* The file as it is now, to keep it for why (KEPT_*); false when gone. */
bool Kept_File_Now(const std::string &path, char why, kept_file *out);

#endif
