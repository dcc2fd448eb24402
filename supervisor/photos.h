/* photos.h - photos the media server cannot take without ending. */
#ifndef KELVARA_PHOTOS_H
#define KELVARA_PHOTOS_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

struct daemon_user;

/* A photo kept from the daemon, as it was when it was found unfit. */
struct unfit_photo {
    std::string path;
    off_t size;
    struct timespec mtime;
};

/* Did the daemon end on a photo it could not read (its last words, as
 * Last_Daemon_Words gives them)? */
bool Ended_On_A_Photo(const std::string &words);

/* The photos of the scan folders (the files the configuration maps to
 * image/jpeg) that the daemon's metadata reader cannot read, as the
 * daemon's user: empty, cut short or still being written, not what their
 * name says, or not readable by that user.  Walked in a process of its
 * own, within a bounded time.  0 or a negative code. */
int Find_Unfit_Photos(const daemon_user *user, const std::vector<std::pair<std::string, std::string>> &folders,
                      std::vector<unfit_photo> &out);

/* Of the photos found unfit before (list), those that still are: one that
 * has not changed since is kept as it is, one that changed is tried again
 * (as the daemon's user), one that is gone is dropped. */
void Recheck_Unfit_Photos(const daemon_user *user, std::vector<unfit_photo> &list);

/* Has a photo of the list changed since it was found unfit, and then not
 * changed for settle_s seconds (written in full by now)? */
bool Unfit_Photo_Settled(const std::vector<unfit_photo> &list, int settle_s);

/* The list as kept between starts (KELVARA_MT_UNFIT): read (empty when
 * there is none) and written whole.  Write gives 0 or a negative errno. */
std::vector<unfit_photo> Read_Unfit_Photos(void);
int Write_Unfit_Photos(const std::vector<unfit_photo> &list);

#endif
