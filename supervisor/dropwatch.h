/* dropwatch.h - the scan folders taken off the running daemon without a
 * restart, watched until its next start: it goes on watching them itself
 * (it cannot be made to stop), and would take in anything that arrives
 * there; the supervisor restarts it as soon as something does. */
#ifndef KELVARA_DROPWATCH_H
#define KELVARA_DROPWATCH_H

#include <time.h>

#include <string>
#include <vector>

struct drop_watch {
    int fd = -1; /* the inotify instance, or -1 while nothing is watched */
};

/* Watches every directory under paths as well.  0 when the daemon has
 * nothing more to take in from them: nothing in them changed since since
 * (wall clock), no photo in them is one the daemon is given a JPEG copy of
 * (copies: photo conversion is on), and they could all be watched.  1
 * when one of these does not hold (the daemon is then to be restarted;
 * what was watched stays watched until Drop_Watch_End), or a negative
 * errno. */
int Drop_Watch_Add(drop_watch *w, const std::vector<std::string> &paths, time_t since, bool copies);

/* Has anything arrived in the watched folders (or one of them gone)?  Reads
 * what the kernel has to tell without waiting. */
bool Drop_Watch_Changed(drop_watch *w);

/* Watches nothing any more (at a restart). */
void Drop_Watch_End(drop_watch *w);

#endif
