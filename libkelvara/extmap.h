/* extmap.h - the file types the media server takes, by extension, as its
 * configuration maps them (generated into extension_map.h from the one
 * list in CMakeLists.txt, which the configuration's template holds too). */
#ifndef KELVARA_EXTMAP_H
#define KELVARA_EXTMAP_H

#include "extension_map.h"
#include "kelvara.h"

#include <string.h>

#include <string>
#include <vector>

struct taken_type {
    const char *ext;
    const char *mime;
    bool converted_audio; /* taken only while audio is converted for TVs */
};

static const taken_type k_aTakenTypes[] = {KELVARA_EXTENSION_MAP};

/* The types the server takes with the transcoding setting transcode
 * (UPNP_TRANSCODE_ bits), in the configuration's order. */
inline std::vector<taken_type> extmap_taken_types(int transcode)
{
    std::vector<taken_type> out;
    for (const taken_type &t : k_aTakenTypes)
        if (!t.converted_audio || (transcode & UPNP_TRANSCODE_AUDIO)) out.push_back(t);
    return out;
}

#endif
