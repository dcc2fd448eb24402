/*
 * fileio.h - whole-file reads and durable writes shared by the platform
 * layer and the library.
 */
#ifndef NASPLAT_FILEIO_H
#define NASPLAT_FILEIO_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

/* Reads the whole file into a new NUL-terminated heap buffer (*data, freed
 * by the caller) of *len bytes.  -EFBIG when larger than max bytes,
 * otherwise 0 or a negative errno.  *data is NULL on failure. */
int Read_Whole_File(const char *path, size_t max, char **data, size_t *len);

/* Creates or truncates path with mode, writes data, fsyncs and closes it.
 * 0 or a negative errno. */
int Write_Whole_File(const char *path, const void *data, size_t len, mode_t mode);

/* Flushes the directory that holds path, so a rename into it lasts. */
int Sync_Parent_Dir(const char *path);

/* Replaces path whole: writes data to "<path>.tmp.<pid>" (mode), made
 * anew in place of whatever had that name (no link followed), fsyncs it,
 * renames it over path and syncs the directory; a failed replacement
 * removes its copy.  0 or a negative errno. */
int Replace_Whole_File(const char *path, const void *data, size_t len, mode_t mode);

/* mkdir -p with the given mode for missing components. */
int Make_Dirs(const char *dir, mode_t mode);

/* Where an absolute path without repeated '/' leads: its longest existing
 * prefix resolved through symbolic links, the components that do not exist
 * yet appended as spelled.  0 with the result in buffer (size bytes);
 * -EINVAL for a relative path, -EOVERFLOW when it does not fit, another
 * negative errno when the file system cannot tell. */
int Resolve_Path(const char *path, char *buffer, size_t size);

/* What Normalise_Path does with "." and ".." components. */
enum path_dots {
    PATH_DOTS_KEPT,     /* left as spelled */
    PATH_DOTS_REFUSED,  /* the path is refused */
    PATH_DOTS_RESOLVED, /* "." dropped, ".." drops the component before it
                           (none above the root) */
};

/* The one plain spelling of a path, looked up nowhere: '/' not repeated
 * and no trailing '/' ("/" stays "/", a relative path stays relative), its
 * dot components as dots says.  True with the spelling in out; false (out
 * empty) for NULL, or for a dot component that dots refuses. */
bool Normalise_Path(const char *path, path_dots dots, std::string &out);

/* Is path (not NULL) spelled so already?  (Looks without copying.) */
bool Is_Plain_Path(const char *path, path_dots dots);

#endif
