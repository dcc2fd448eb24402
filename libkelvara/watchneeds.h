/* watchneeds.h - what the supervisor notes after each start of what the
 * kernel and the daemon's user can do for the scan folders, read by the
 * settings page; writer and reader of that note in one place (built into
 * the library and the supervisor both). */
#ifndef KELVARA_WATCHNEEDS_H
#define KELVARA_WATCHNEEDS_H

#include <string>

struct watch_needs {
    long dirs = 0;          /* directories under the scan folders */
    bool more_dirs = false; /* at least that many: the count ran out of time */
    long limit = -1;        /* the kernel's limit of inotify watches; -1 unknown */
    std::string network;    /* '/'-joined names of folders on network file systems */
    long unreadable = 0;    /* media files (and folders) the daemon's user cannot read */
    bool more_unreadable = false;
    std::string unreadable_folders; /* '/'-joined names of the folders holding them */
};

/* Replaces the note (KELVARA_MT_WATCHES) with w.  0 or a negative errno. */
int watch_needs_write(const watch_needs &w);

/* The note as last written; all unknown (the defaults) when there is none. */
watch_needs watch_needs_read(void);

#endif
