/* act_browse.cpp - the folder picker: the shares, and the subdirectories
 * of a directory inside one. */
#include "acts.h"
#include "mediafiles.h"
#include "reply.h"
#include "cgiagent.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

const param_rule k_aBrowseParams[] = {{"path", PARAM_OPTIONAL, true},
                                      {"filter", PARAM_OPTIONAL},
                                      {"limit", PARAM_OPTIONAL},
                                      {"files", PARAM_OPTIONAL},
                                      {NULL, PARAM_TEXT}};
RULES_FOR(k_aBrowseParams, BROWSE_PARAMS);

/* A reply lists at most this many folders; "more" says how many it left
 * out, and a filter narrows a large directory down. */
#define BROWSE_MAX_NAMES 1000

/* The limit parameter: absent means the most a reply lists; otherwise a
 * whole number up to that, else -1. */
static int browse_limit(const char *text)
{
    if (!text) return BROWSE_MAX_NAMES;
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || p - text >= 4) return -1;
        n = n * 10 + (*p - '0');
    }
    return n <= BROWSE_MAX_NAMES ? n : -1;
}

/* The directory above dir while it stays inside the share's directory,
 * else "" (the page goes back to the list of shares). */
static std::string parent_within(const std::string &dir, const char *share)
{
    char top[4096];
    if (Get_Share_Path(share, top, sizeof top) != 0) return "";
    std::string root = top;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    size_t slash = dir.rfind('/');
    if (dir.size() <= root.size() || slash == std::string::npos || slash < root.size()) return "";
    return dir.substr(0, slash);
}

void Act_Browse(O_CGI_AGENT &, const act_args &args)
{
    int limit = browse_limit(args.text[BROWSE_LIMIT]);
    /* files=1: the directory's files too (a file is picked to be explained) */
    bool files = args.text[BROWSE_FILES] && strcmp(args.text[BROWSE_FILES], "1") == 0;
    if (limit < 0 || (args.text[BROWSE_FILES] && !files)) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    _scan_pair_ *where = NULL, *list = NULL;
    int total = 0;
    int rc = List_Scan_Choices(args.text[BROWSE_PATH], args.text[BROWSE_FILTER], limit, &where, &list, &total);
    char share[256];
    if (rc == ERR_NO_SHARE && args.text[BROWSE_PATH] &&
        Get_Share_Name_From_Path(1, args.text[BROWSE_PATH], sizeof share, share) == -EXDEV)
        Reply_Share_Refused(share);
    else if (rc == ERR_NO_SHARE) Reply_Message(WEB_ERR_NOT_IN_SHARE, "The path is not inside a shared folder.");
    else if (rc == -ENOENT || rc == -ENOTDIR) Reply_Message(WEB_ERR_NO_FOLDER, "The folder does not exist.");
    else if (rc == -EINVAL) Reply_Code(WEB_ERR_BAD_PARAM);
    else if (rc < 0) Reply_Library("List_Scan_Choices() is failed.", rc);
    if (rc < 0) return;

    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", true);
    Build_Text(&b, "path", where ? where->path : "");
    Build_Text(&b, "share", where ? where->name : "");
    Build_Text(&b, "parent", where ? parent_within(where->path, where->name).c_str() : "");
    Build_Int(&b, "total", total);
    Build_Int(&b, "more", total - rc);
    Build_List(&b, "data");
    for (const _scan_pair_ *p = list; p; p = p->next) Build_Item(&b, "name", p->name, "path", p->path);
    _scan_pair_ *file_list = NULL;
    int files_total = 0;
    if (files && where) {
        rc = List_Scan_Files(where->path, args.text[BROWSE_FILTER], limit, &file_list, &files_total);
        if (rc < 0) files_total = 0;
        Build_Int(&b, "files_total", files_total);
        Build_List(&b, "files");
        for (const _scan_pair_ *p = file_list; p; p = p->next) Build_Item(&b, "name", p->name, "path", p->path);
    }
    Build_Reply(&b);
    Release_Upnp_Scan_List(where);
    Release_Upnp_Scan_List(list);
    Release_Upnp_Scan_List(file_list);
}

const param_rule k_aCountParams[] = {{"name", PARAM_TEXT}, {"files", PARAM_OPTIONAL}, {NULL, PARAM_TEXT}};
RULES_FOR(k_aCountParams, COUNT_PARAMS);

/* The longest the files of all folders asked for are counted on the disk:
 * a folder being scanned is counted while the page waits. */
#define COUNT_FILES_BUDGET_MS 400

/* The files on the disk each folder of list would give the TVs items of:
 * by name, with whether the count ran out of time. */
static std::vector<std::pair<long, bool>> files_on_disk(const _item_count_ *list)
{
    std::vector<std::pair<long, bool>> out;
    _upnp_conf_ *conf = NULL;
    _scan_pair_ *pairs = NULL;
    if (Get_Upnp_Conf(0, -1, NULL, &conf, &pairs, NULL) < 0) return out;
    long long until = Monotonic_MSec() + COUNT_FILES_BUDGET_MS;
    for (const _item_count_ *c = list; c; c = c->next) {
        const _scan_pair_ *p = pairs;
        while (p && strcmp(p->name, c->name) != 0) p = p->next;
        long long left = until - Monotonic_MSec();
        bool more = left <= 0;
        long n = p && !more ? Count_Media_Files(p->path, p->media, conf->transcode, (int)left, &more) : 0;
        out.emplace_back(n, more || !p);
    }
    free(conf);
    Release_Upnp_Scan_List(pairs);
    return out;
}

void Act_Item_Count(O_CGI_AGENT &, const act_args &args)
{
    /* a stopped or restarting server holds nothing to count yet: no
       counts (not known yet), not an error, never zeros */
    _item_count_ *list = NULL;
    int total = 0;
    bool running = Server_Serving(Get_Upnp_Server_Status(), Get_Mediatomb_State(NULL, 0));
    const char *files = args.text[COUNT_FILES];
    if (files && strcmp(files, "1") != 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    if (running) total = Count_Mediatomb_Items(args.text[COUNT_NAME], &list);
    if (total < 0) {
        Reply_Library("Count_Mediatomb_Items() is failed.", total);
        return;
    }
    /* (asked while a folder is scanned: how far the import has come) */
    std::vector<std::pair<long, bool>> on_disk;
    if (files) on_disk = files_on_disk(list);
    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", true);
    Build_Bool(&b, "running", running);
    Build_Int(&b, "total", total);
    Build_List(&b, "data");
    size_t i = 0;
    for (const _item_count_ *c = list; c; c = c->next, i++) {
        Build_Item(&b, "name", c->name);
        Build_Item_Int(&b, "found", c->found);
        Build_Item_Int(&b, "audio", c->audio);
        Build_Item_Int(&b, "video", c->video);
        Build_Item_Int(&b, "photo", c->photo);
        if (i < on_disk.size()) {
            Build_Item_Int(&b, "files", (int)(on_disk[i].first < INT32_MAX ? on_disk[i].first : INT32_MAX));
            Build_Item_Bool(&b, "files_more", on_disk[i].second);
        }
    }
    Build_Reply(&b);
    Release_Item_Count_List(list);
}
