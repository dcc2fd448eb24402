/* drops.h - scan folders taken off the running media server without a
 * restart.  A removal that only drops folders, once the running daemon has
 * removed their containers, notes how it changed the daemon's files (their
 * digest before and after) and which folders it dropped.  The supervisor,
 * asked to take a change up, follows these notes from the files its daemon
 * runs on to the files as they are: when they lead there, the daemon
 * already serves what the new files say, and is only watched for changes
 * in the dropped folders (it keeps watching them until its next start).
 * Writer and reader in one place (built into the library and the
 * supervisor both). */
#ifndef KELVARA_DROPS_H
#define KELVARA_DROPS_H

#include <time.h>

#include <string>
#include <vector>

/* A file changed this long before the running daemon was told to drop its
 * folder may still be on its way into its library (its watch reads the
 * change, and queues the file, a moment after it was made): the daemon is
 * then restarted all the same. */
#define DROPS_MARGIN_S 1

/* The SHA-256 (hex) of the daemon's configuration and import script as
 * they are now, or "" when either cannot be read. */
std::string drops_live_digest(void);

/* One change that only dropped folders: the files' digest before and
 * after it, when the daemon was first told (wall clock), the folders. */
struct drop_note {
    std::string from, to;
    time_t told;
    std::vector<std::string> paths;
};

/* Adds the note to KELVARA_MT_DROPS (rewritten whole, under its lock).
 * -EINVAL for a path that would not fit a line (a tab or line break in
 * it), -EFBIG when the notes would grow past their bound; otherwise 0 or
 * a negative errno. */
int drops_note(const drop_note &note);

/* Follows the notes from the digest running to the digest now, into paths
 * (cleared first: every folder dropped on the way) and *told (the
 * earliest time told).  True when they lead there, in any order they were
 * written in; false when a step is missing (a change of another kind was
 * made on the way) or running is now. */
bool drops_follow(const std::string &running, const std::string &now, std::vector<std::string> &paths, time_t *told);

/* Forgets every note (a daemon started reads the files as they are). */
void drops_forget(void);

#endif
