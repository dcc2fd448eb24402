/* mediafiles.h - which files of a scan folder the media server lists, as
 * its configuration and the import script judge them: told to the owner
 * one file at a time by "explain", and counted on the disk while a folder
 * is scanned. */
#ifndef KELVARA_CGI_MEDIAFILES_H
#define KELVARA_CGI_MEDIAFILES_H

#include <string>

/* The kind a type is filed under ("Audio", "Video", "Photos",
 * "Playlist"), or "" for one the layout does not file. */
const char *Filed_Kind(const std::string &mime);

/* The kind of a format no TV plays, which the server takes only when it
 * is converted for TVs (phone photos as JPEG copies, DSD audio), or NULL. */
const char *Converted_Kind(const std::string &path, const std::string &ext);

/* Is the file at path named as album covers are (which the import script
 * keeps from the photos: the server shows them as the songs' covers)? */
bool Is_Cover(const std::string &path);

/* Is name a folder the NAS or a desktop client keeps for its own use, or
 * a hidden one?  The import script passes over both. */
bool Is_Passed_Over(const char *name);

/* How many files under path the server lists as items of the kinds media
 * (SCAN_MEDIA_ bits) with the transcoding setting transcode, counted for at
 * most budget_ms: *more is set when the count stopped there. */
long Count_Media_Files(const char *path, int media, int transcode, int budget_ms, bool *more);

#endif
