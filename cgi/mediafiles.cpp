/* mediafiles.cpp - the files of a scan folder the media server lists. */
#include "mediafiles.h"

#include "extmap.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "kinds.h"
#include "photocopies.h"
#include "system_folders.h"

#include <ctype.h>
#include <ftw.h>
#include <string.h>
#include <strings.h>

/* (the import script passes over the same ones, and hidden ones) */
static const char *const k_aszSystemFolders[] = {KELVARA_SYSTEM_FOLDERS};

// The playlist types are tested first because they too begin with "audio/" and would otherwise
// come out as Audio. Gives "", never NULL, for a type that is none of these.
const char *Filed_Kind(const std::string &m)
{
    if (m == "audio/x-mpegurl" || m == "audio/x-scpls") return "Playlist";
    return m.compare(0, 6, "audio/") == 0 || m == "application/ogg" ? "Audio"
           : m.compare(0, 6, "video/") == 0                         ? "Video"
           : m.compare(0, 6, "image/") == 0                         ? "Photos"
                                                                    : "";
}

// Unlike Filed_Kind this gives NULL when nothing applies, so test the result before comparing it.
const char *Converted_Kind(const std::string &path, const std::string &ext)
{
    if (photo_copy_coder(path.c_str())) return "Photos";
    return strcasecmp(ext.c_str(), "dsf") == 0 ? "Audio" : NULL;
}

bool Is_Cover(const std::string &path)
{
    // Without a '/' rfind gives npos, and npos + 1 is 0, so a bare name is kept whole.
    std::string name = path.substr(path.rfind('/') + 1);
    for (char &c : name) c = (char)tolower((unsigned char)c);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string base = name.substr(0, dot), ext = name.substr(dot + 1);
    if (ext != "jpg" && ext != "jpeg" && ext != "png") return false;
    // The last test is a prefix: "AlbumArt_Small.jpg" is a cover, while "cover2.jpg" is not.
    return base == "cover" || base == "folder" || base == "front" || base == "album" || base == "poster" ||
           base.compare(0, 8, "albumart") == 0;
}

// System folder names must match whole and in case.
bool Is_Passed_Over(const char *name)
{
    if (name[0] == '.') return true;
    for (const char *s : k_aszSystemFolders)
        if (strcmp(name, s) == 0) return true;
    return false;
}

/* What a count's walk is given (nftw passes nothing of its own). */
static struct {
    std::vector<taken_type> types;
    int media, transcode;
    // A Monotonic_MSec time, not a duration.
    long long until;
    long found;
    bool more;
} g_count;

/* The kind bit of the item the file at path becomes, or 0. */
static int item_kind(const char *path, const char *name)
{
    // "a.tar.gz" gives "gz"; a name whose only dot comes first has no extension.
    const char *dot = strrchr(name, '.');
    std::string ext = dot && dot != name ? dot + 1 : "";
    const char *kind = "";
    for (const taken_type &t : g_count.types)
        if (!ext.empty() && strcasecmp(t.ext, ext.c_str()) == 0) kind = Filed_Kind(t.mime);
    if (!*kind) {
        const char *converted = Converted_Kind(path, ext);
        // Only photos are taken from here, and only with photo transcoding on; other converted
        // files count when the type table lists them.
        if (converted && strcmp(converted, "Photos") == 0 && (g_count.transcode & UPNP_TRANSCODE_PHOTO))
            kind = converted;
    }
    const media_kind *k = kinds_named(kind);
    if (!k) return 0; /* (playlists are lists, not items) */
    if (k->bit == SCAN_MEDIA_PHOTO && Is_Cover(path)) return 0;
    return k->bit;
}

// Level 0 is the folder asked for, so it is walked whatever its name. The time is checked after an
// entry is handled, so even a budget of 0 looks at one.
static int count_one(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    const char *name = path + ftw->base;
    if (ftw->level > 0 && type == FTW_D && Is_Passed_Over(name)) return FTW_SKIP_SUBTREE;
    if (type == FTW_F && S_ISREG(st->st_mode) && name[0] != '.' && (item_kind(path, name) & g_count.media))
        g_count.found++;
    if (Monotonic_MSec() < g_count.until) return FTW_CONTINUE;
    g_count.more = true;
    return FTW_STOP;
}

// The walk's state is in g_count, so two counts must not run at once. When more is set, the result
// is what was found before time ran out, which may be less than the whole.
long Count_Media_Files(const char *path, int media, int transcode, int budget_ms, bool *more)
{
    g_count.types = extmap_taken_types(transcode);
    g_count.media = media;
    g_count.transcode = transcode;
    g_count.until = Monotonic_MSec() + budget_ms;
    g_count.found = 0;
    g_count.more = false;
    /* (no link is followed: the server follows none) */
    nftw(path, count_one, 32, FTW_PHYS | FTW_ACTIONRETVAL);
    if (more) *more = g_count.more;
    return g_count.found;
}
