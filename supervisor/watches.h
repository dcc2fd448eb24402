/* watches.h - whether the kernel can watch every folder the media server
 * scans, for the settings page to warn when it cannot. */
#ifndef KELVARA_WATCHES_H
#define KELVARA_WATCHES_H

/* Counts the directories under the scan folders of the settings (within
 * a bounded time), reads the limit of inotify watches and notes the
 * folders on network file systems (where inotify sees no change), and
 * writes them to KELVARA_MT_WATCHES.  0 or a negative code. */
int Note_Watch_Needs(void);

#endif
