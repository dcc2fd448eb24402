/* act_explain.cpp - "Why isn't this file on my TV?": for a file or folder,
 * the one reason it is not served, or where a TV finds it.  The reasons
 * are checked in the order an owner would look for them. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "child.h"
#include "extmap.h"
#include "fileio.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "keptfiles.h"
#include "kinds.h"
#include "mediafiles.h"
#include "nasconf.h"
#include "photocopies.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

const param_rule k_aExplainParams[] = {{"path", PARAM_TEXT, true}, {NULL, PARAM_TEXT}};
RULES_FOR(k_aExplainParams, EXPLAIN_PARAMS);

#define EXPLAIN_WEB_BUDGET_MS 3000
#define EXPLAIN_PATH_MAX      4096

static int kind_bit(const std::string &kind)
{
    const media_kind *k = kinds_named(kind.c_str());
    return k ? k->bit : 0;
}

/* The container a TV finds a kind's items in, inside a scan folder's. */
static const char *kind_title(const std::string &kind)
{
    const media_kind *k = kinds_named(kind.c_str());
    return k ? k->title : "";
}

/* A folder of one kind has that kind's branches right in its own
 * container. */
static bool one_kind(int media)
{
    return media == SCAN_MEDIA_AUDIO || media == SCAN_MEDIA_VIDEO || media == SCAN_MEDIA_PHOTO;
}

/* Can the media server's user read path (and pass through every directory
 * above it)?  Asked as that user in a child; true when that cannot be
 * tried (the request does not run with the rights to change user). */
static bool readable_by_server(const char *path)
{
    struct passwd *pw = getpwnam(KELVARA_MT_USER);
    if (!pw || geteuid() != 0) return true;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    pid_t pid = Fork_Child(NULL);
    if (pid == 0) {
        if (setgroups(0, NULL) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(access(path, R_OK) == 0 ? 0 : 1);
    }
    return pid < 0 || Wait_Child(pid) != 1;
}

/* path with "." and ".." taken out and '/' not repeated (without looking
 * at the filesystem): what a scan folder is compared with. */
static std::string lexical_path(const std::string &path)
{
    std::string out;
    Normalise_Path(path.c_str(), PATH_DOTS_RESOLVED, out);
    return out;
}

static bool in_a_share(const std::string &path)
{
    char share[256];
    return Get_Share_Name_From_Path(1, path.c_str(), sizeof share, share) >= 0;
}

/* Does path (normalised, inside a scan folder) pass through a link below
 * its share's own folder, the file itself included?  The media server
 * follows none of them.  (A path that leads out of the shares can only do
 * so through a link.) */
static bool through_link(const std::string &path)
{
    char share[256], dir[PATH_MAX];
    if (!in_a_share(path)) return true;
    if (Get_Share_Name_From_Path(1, path.c_str(), sizeof share, share) < 0 ||
        Get_Share_Path(share, dir, sizeof dir) < 0)
        return false;
    std::string below = lexical_path(dir);
    if (below.size() > 1 && below.back() == '/') below.pop_back();
    for (size_t at = below.size(); at < path.size();) {
        size_t next = path.find('/', at + 1);
        if (next == std::string::npos) next = path.size();
        struct stat st;
        if (lstat(path.substr(0, next).c_str(), &st) != 0) return false; /* (not there: told next) */
        if (S_ISLNK(st.st_mode)) return true;
        at = next;
    }
    return false;
}

/* The scan folder path lies in (or is), or NULL. */
static const _scan_pair_ *folder_of(const _scan_pair_ *list, const std::string &path)
{
    for (const _scan_pair_ *p = list; p; p = p->next) {
        size_t n = strlen(p->path);
        if (n && path.compare(0, n, p->path) == 0 && (path.size() == n || path[n] == '/')) return p;
    }
    return NULL;
}

static void reply_reason(const char *reason, const std::vector<std::pair<const char *, std::string>> &facts)
{
    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", true);
    Build_Text(&b, "reason", reason);
    for (const auto &f : facts) Build_Text(&b, f.first, f.second.c_str());
    Build_Reply(&b);
}

/* What the checks learn of the path asked about, in their order. */
struct explained {
    std::string path; /* normalised */
    std::string name; /* the scan folder's name, its path, its kinds */
    std::string folder_path;
    int media;
    std::string rel;    /* the path below the folder ("" for the folder) */
    std::string if_dev; /* the bound port, for the status */
    bool is_dir;
    std::string kind; /* a file's kind: "Audio", "Video" or "Photos" */
    bool scanning;
    bool playlist; /* a playlist (its kind: "Audio") */
    int transcode; /* the settings' conversions (UPNP_TRANSCODE_ bits) */
};

/* Each check either replies with its reason (true: explained) or lets the
 * next one look (false). */
typedef bool (*explain_check)(explained &e);

/* A link (or a linked folder on the way): the server follows none in the
 * shares.  Asked before whether it is there at all, so that no answer
 * tells what lies where a link leads. */
static bool check_link(explained &e)
{
    if (!through_link(e.path)) return false;
    reply_reason("link", {{"folder", e.name}});
    return true;
}

static bool check_missing(explained &e)
{
    struct stat st;
    if (stat(e.path.c_str(), &st) == 0) {
        e.is_dir = S_ISDIR(st.st_mode);
        return false;
    }
    reply_reason("missing", {{"folder", e.name}});
    return true;
}

/* In a system or hidden folder (or hidden itself)? */
static bool check_system_folder(explained &e)
{
    std::vector<std::string> parts;
    for (size_t at = 1; at <= e.rel.size();) {
        size_t end = e.rel.find('/', at);
        if (end == std::string::npos) end = e.rel.size();
        if (end > at) parts.push_back(e.rel.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        /* (a file's own name may be a system folder's) */
        bool last_file = !e.is_dir && i + 1 == parts.size();
        if (parts[i][0] == '.' || (!last_file && Is_Passed_Over(parts[i].c_str()))) {
            reply_reason("system_folder", {{"folder", e.name}, {"name", parts[i]}});
            return true;
        }
    }
    return false;
}

/* A file of a type the server takes, of a kind the folder serves? */
static bool check_type(explained &e)
{
    if (e.is_dir) return false;
    std::vector<taken_type> types = extmap_taken_types(e.transcode);
    size_t dot = e.path.rfind('.');
    std::string ext = dot == std::string::npos || dot < e.path.rfind('/') ? "" : e.path.substr(dot + 1);
    for (const taken_type &t : types)
        if (!ext.empty() && strcasecmp(t.ext, ext.c_str()) == 0 && *Filed_Kind(t.mime)) e.kind = Filed_Kind(t.mime);
    if (e.kind == "Playlist") {
        e.kind = "Audio";
        e.playlist = true;
    }
    const char *converted = e.kind.empty() ? Converted_Kind(e.path, ext) : NULL;
    if (converted) {
        /* (a kind the folder does not serve is told first; a photo of
           theirs is on TVs as its JPEG copy while photos are converted) */
        if (!(e.media & kind_bit(converted)) ||
            (kind_bit(converted) == SCAN_MEDIA_PHOTO && (e.transcode & UPNP_TRANSCODE_PHOTO))) {
            e.kind = converted;
        } else {
            std::string lower = ext;
            for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
            reply_reason("convert", {{"folder", e.name}, {"extension", lower}, {"kind", converted}});
            return true;
        }
    }
    if (e.kind.empty()) {
        std::string list_text;
        for (const taken_type &t : types)
            if (*Filed_Kind(t.mime)) list_text += (list_text.empty() ? "" : ", ") + std::string(t.ext);
        reply_reason("file_type", {{"folder", e.name}, {"extension", ext}, {"types", list_text}});
        return true;
    }
    if (e.media & kind_bit(e.kind)) {
        if (e.kind != "Photos" || !Is_Cover(e.path)) return false;
        reply_reason("cover", {{"folder", e.name}});
        return true;
    }
    reply_reason("media_type", {{"folder", e.name}, {"kind", e.kind}, {"media", Scan_Media_Text(e.media)}});
    return true;
}

static bool check_readable(explained &e)
{
    if (readable_by_server(e.path.c_str())) return false;
    reply_reason("unreadable", {{"folder", e.name}});
    return true;
}

/* A file the NAS keeps from the server: a photo it cannot read without
 * ending, a file it read for too long. */
static bool check_kept(explained &e)
{
    for (const kept_file &f : kept_files_read()) {
        if (f.path != e.path) continue;
        reply_reason("kept", {{"folder", e.name}, {"why", f.why == KEPT_SLOW ? "slow" : "photo"}});
        return true;
    }
    return false;
}

/* Is the server there to serve it, and done scanning? */
static bool check_running(explained &e)
{
    if (!Server_Serving(Get_Upnp_Server_Status_Of(e.if_dev.c_str()), Get_Mediatomb_State(NULL, 0))) {
        reply_reason("stopped", {{"folder", e.name}});
        return true;
    }
    char task[1024];
    e.scanning = Get_Mediatomb_Task(EXPLAIN_WEB_BUDGET_MS, task, sizeof task) == 1;
    if (!e.is_dir || !e.scanning) return false;
    reply_reason("scanning", {{"folder", e.name}});
    return true;
}

/* Where a TV browses?  (Its filesystem view is hidden from TVs.) */
static bool check_in_library(explained &e)
{
    if (e.is_dir) return false;
    int rc = Find_Mediatomb_Item(e.path.c_str(), e.name.c_str(), e.folder_path.c_str(),
                                 one_kind(e.media) ? "" : kind_title(e.kind), EXPLAIN_WEB_BUDGET_MS);
    if (rc < 0) {
        Reply_Library("Find_Mediatomb_Item() is failed.", rc);
        return true;
    }
    if (rc > 0) return false;
    reply_reason(e.scanning ? "scanning" : "not_in_library", {{"folder", e.name}});
    return true;
}

/* The checks in the order an owner would look for the reason. */
static const explain_check k_aExplainChecks[] = {check_link,     check_missing, check_system_folder, check_type,
                                                 check_readable, check_kept,    check_running,       check_in_library};

void Act_Explain(O_CGI_AGENT &, const act_args &args)
{
    if (args.text[EXPLAIN_PATH][0] != '/' || strlen(args.text[EXPLAIN_PATH]) >= EXPLAIN_PATH_MAX) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    explained e = {lexical_path(args.text[EXPLAIN_PATH]), "", "", 0, "", "", false, "", false, false, 0};

    /* inside a scan folder?  (Judged by the path with "." and ".." taken
       out; a link inside a folder is followed by the media server, as far
       as its rights let it read.)  Nothing is looked at outside them. */
    _upnp_conf_ *conf = NULL;
    _scan_pair_ *list = NULL;
    int rc = Get_Upnp_Conf(0, -1, NULL, &conf, &list, NULL);
    if (rc < 0) {
        Reply_Library("Get_Upnp_Conf() is failed.", rc);
        return;
    }
    const _scan_pair_ *folder = folder_of(list, e.path);
    e.if_dev = conf->if_dev;
    e.transcode = conf->transcode;
    if (folder) {
        e.name = folder->name;
        e.folder_path = folder->path;
        e.media = folder->media;
        e.rel = e.path.substr(strlen(folder->path));
    }
    free(conf);
    Release_Upnp_Scan_List(list);
    if (!folder) {
        char share[256] = "";
        if (Get_Share_Name_From_Path(1, e.path.c_str(), sizeof share, share) < 0) share[0] = '\0';
        reply_reason("outside", {{"share", share}});
        return;
    }
    for (explain_check check : k_aExplainChecks)
        if (check(e)) return;
    /* (the containers' titles as TVs show them, in the language chosen for
       them: Tv_Word knows no other) */
    char language[16] = "";
    Get_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, KELVARA_KEY_LANGUAGE, sizeof language,
                               language);
    std::string place = one_kind(e.media) ? "" : Tv_Word(language, kind_title(e.kind));
    if (e.playlist) place += std::string(place.empty() ? "" : " \u203A ") + Tv_Word(language, KELVARA_TITLE_PLAYLISTS);
    if (e.is_dir || place.empty()) reply_reason("on_tv", {{"folder", e.name}, {"kind", e.is_dir ? e.kind : ""}});
    else reply_reason("on_tv", {{"folder", e.name}, {"kind", e.kind}, {"place", place}});
}
