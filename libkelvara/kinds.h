/* kinds.h - the kinds of media the layout files items under: the name the
 * programs give each, its bit in the settings, and the titles of its
 * containers (generated into layout_titles.h from the one list in
 * CMakeLists.txt, which the import script is given too). */
#ifndef KELVARA_KINDS_H
#define KELVARA_KINDS_H

#include "kelvara.h"
#include "layout_titles.h"

#include <string.h>

struct media_kind {
    const char *name;      /* "Audio", "Video", "Photos" */
    int bit;               /* SCAN_MEDIA_ */
    const char *title;     /* its container's English title */
    const char *all_title; /* the English title of the list of all its items */
};

static constexpr media_kind k_aKinds[] = {KELVARA_KINDS};
static_assert(sizeof k_aKinds / sizeof *k_aKinds == 3 && k_aKinds[0].bit == SCAN_MEDIA_AUDIO &&
                  k_aKinds[1].bit == SCAN_MEDIA_VIDEO && k_aKinds[2].bit == SCAN_MEDIA_PHOTO,
              "the kinds' bits are the settings' own");

/* The kind called name, or NULL. */
inline const media_kind *kinds_named(const char *name)
{
    for (const media_kind &k : k_aKinds)
        if (strcmp(k.name, name) == 0) return &k;
    return NULL;
}

#endif
