/* folders.h - the scan folders of the settings, as the supervisor needs
 * them (read with the platform's reader; the supervisor does not load the
 * library). */
#ifndef KELVARA_FOLDERS_H
#define KELVARA_FOLDERS_H

#include <string>
#include <utility>
#include <vector>

/* The (name, path) pairs of the settings' scan folders, in file order,
 * into out (cleared first).  0, or the reader's negative code. */
int Read_Scan_Folders(std::vector<std::pair<std::string, std::string>> &out);

/* Does the daemon's configuration have it watch the JPEG copies of the
 * photos TVs cannot show (photo conversion is on)?  When it does, the
 * paths of the scan folders that serve photos into folders (cleared
 * first). */
bool Photo_Copies_Wanted(std::vector<std::string> &folders);

/* The file extensions the daemon's configuration maps to a media type
 * with the transcoding of the settings (only those it maps to mime, when
 * mime is not NULL). */
std::vector<std::string> Taken_Extensions(const char *mime);

/* Does the file name end in one of the extensions (any case)?  A name
 * that is all extension (".mp3", a hidden file) has none. */
bool Has_Extension(const char *name, const std::vector<std::string> &extensions);

#endif
