/* photocopies.h - the photos TVs cannot show (what phones take), which the
 * media server is given as JPEG copies while photos are converted: one
 * list for the keeper of the copies, the library and the CGI program. */
#ifndef KELVARA_PHOTOCOPIES_H
#define KELVARA_PHOTOCOPIES_H

#include <string.h>
#include <strings.h>

/* ImageMagick's coder for a photo of such a type, by the extension of its
 * name ("heic", "webp"), or NULL for any other file. */
static inline const char *photo_copy_coder(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(slash ? slash : path, '.');
    if (!dot) return NULL;
    if (strcasecmp(dot, ".heic") == 0 || strcasecmp(dot, ".heif") == 0) return "heic";
    if (strcasecmp(dot, ".webp") == 0) return "webp";
    return NULL;
}

#endif
