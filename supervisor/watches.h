/* watches.h - whether the kernel can watch every folder the media server
 * scans, for the settings page to warn when it cannot. */
#ifndef KELVARA_WATCHES_H
#define KELVARA_WATCHES_H

struct daemon_user;

/* Counts the directories under the scan folders of the settings (within
 * a bounded time), reads the limit of inotify watches, notes the folders
 * on network file systems (where inotify sees no change) and counts the
 * media files (and folders) the daemon's user cannot read, which TVs list
 * but cannot play (when the daemon runs as a user of its own), and writes
 * them to KELVARA_MT_WATCHES.  0 or a negative code. */
int Note_Watch_Needs(const daemon_user *user);

#endif
