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

#endif
