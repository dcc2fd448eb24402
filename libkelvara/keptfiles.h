/* keptfiles.h - the files the supervisor keeps from the media server, as
 * noted for the next start and for the settings page (keptfiles.cpp, which
 * the supervisor builds in as well). */
#ifndef KELVARA_KEPTFILES_H
#define KELVARA_KEPTFILES_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

/* Why a file is kept from the daemon. */
#define KEPT_UNREADABLE_PHOTO 'p' /* a photo its metadata reader cannot read */
#define KEPT_SLOW             's' /* it read the file for too long */

/* A file kept from the daemon, as it was when it was found. */
struct kept_file {
    std::string path;
    off_t size;
    struct timespec mtime;
    char why; /* KEPT_* */
};

/* The list (KELVARA_MT_KEPT): empty when there is none. */
std::vector<kept_file> kept_files_read(void);

/* Writes the list whole (removes it when empty).  0 or a negative errno. */
int kept_files_write(const std::vector<kept_file> &list);

/* The list's text, and the list read from such a text. */
std::string kept_files_text(const std::vector<kept_file> &list);
std::vector<kept_file> kept_files_parse(const std::string &text);

#endif
