/* web_containers.cpp - the web-interface client's work on the server's
 * filesystem view: walking down to a directory's container, ending its
 * autoscan and removing it (or what of it lies outside folders that stay),
 * and finding a file. */
#include "kelvara.h"
#include "boundary.h"
#include "layout_titles.h"
#include "hex.h"
#include "hostsvc.h"
#include "lists.h"
#include "webclient.h"
#include "photocopies.h"
#include "splitnames.h"

#include <json-c/json.h>

#include <errno.h>
#include <string.h>

#define MT_PAUSE_BETWEEN_PATHS_MS 100
#define MT_PAUSE_BEFORE_LOGOUT_MS 500

/* What the container walk found. */
struct found_container {
    int id;
    bool persistent; /* its autoscan is defined in the configuration */
};

/* Outcome of one lookup or walk. */
enum walk_result { WALK_FOUND, WALK_NOT_FOUND, WALK_TRANSFER_FAILED };

/* Looks title up among the child containers of parent. */
static walk_result find_child(mt_session *s, int parent, const char *title, size_t title_len, found_container *found,
                              int *fatal)
{
    auto kept = s->lists ? s->lists->find(parent) : std::map<int, std::string>::iterator();
    const char *list;
    if (s->lists && kept != s->lists->end()) {
        list = kept->second.c_str();
    } else {
        char url[MT_URL_SIZE];
        *fatal = mt_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, parent);
        if (*fatal < 0) return WALK_NOT_FOUND;
        if (mt_get(s, url) != 0) return WALK_TRANSFER_FAILED;
        list = s->lists ? (*s->lists)[parent].assign(s->buffer, s->stored).c_str() : s->buffer;
    }
    int id = 0, persistent = 0;
    if (mt_find_child_container(list, title, title_len, &id, &persistent) != 0) return WALK_NOT_FOUND;
    found->id = id;
    found->persistent = persistent != 0;
    return WALK_FOUND;
}

/* Walks from the root container down "PC Directory" + path. */
static walk_result walk(mt_session *s, const std::string &path, found_container *found, int *fatal)
{
    std::string work = UPNP_RESERVED_NAME + path + "/";
    int parent = 0;
    size_t start = 0;
    while (start < work.size()) {
        size_t slash = work.find('/', start);
        if (slash == start) { /* an empty component: "//" inside the path */
            start++;
            continue;
        }
        walk_result r = find_child(s, parent, work.c_str() + start, slash - start, found, fatal);
        if (r != WALK_FOUND) return r;
        parent = found->id;
        start = slash + 1;
    }
    return parent != 0 ? WALK_FOUND : WALK_NOT_FOUND;
}

/* Did the reply say success?  (A daemon whose library cannot be written,
 * its disk full, answers that it failed.) */
static bool said_success(const char *reply_text)
{
    json_object *reply = json_tokener_parse(reply_text);
    json_object *ok = NULL;
    bool done = reply && json_object_object_get_ex(reply, "success", &ok) && json_object_get_boolean(ok);
    json_object_put(reply);
    return done;
}

/* Removes one object; a failed transfer, or a removal the daemon says it
 * could not make, leaves the path marked incomplete (and so pending). */
static int remove_object(mt_session *s, int id)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=remove&return_type=&sid=%s&object_id=%d&all=0&updates=check", s->sid, id);
    if (rc == 0 && (mt_get(s, url) != 0 || !said_success(s->buffer))) s->transfer_failed = true;
    return rc;
}

/* Ends the autoscan of and removes one found container. */
static int remove_container(mt_session *s, const found_container *found)
{
    char url[MT_URL_SIZE];
    int rc = 0;
    /* the daemon dies ending an autoscan that its configuration defines;
       that one ends when it reads its new configuration */
    if (!found->persistent) {
        rc = mt_url(url, s,
                    "req_type=autoscan&return_type=&sid=%s&action=as_edit_save&object_id=%d&from_fs=0&scan_mode=none&"
                    "cancel=Cancel",
                    s->sid, found->id);
        if (rc == 0) mt_get(s, url);
    }
    return rc == 0 ? remove_object(s, found->id) : rc;
}

/* The child containers of container id, then its items, page by page:
 * 0, 1 when a transfer failed (the path is then left), or -EOVERFLOW. */
static int list_members(mt_session *s, int id, std::vector<std::pair<int, std::string>> &children,
                        std::vector<std::pair<int, std::string>> &items)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, id);
    if (rc < 0) return rc;
    if (mt_get(s, url) != 0) return 1;
    mt_member_ids(s->buffer, "containers", "container", children);
    for (size_t start = 0;; start += MT_ITEMS_PAGE) {
        size_t before = items.size();
        rc = mt_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=%zu&count=%d", s->sid, id, start,
                    MT_ITEMS_PAGE);
        if (rc < 0) return rc;
        if (mt_get(s, url) != 0) return 1;
        mt_member_ids(s->buffer, "items", "item", items);
        if (items.size() - before < MT_ITEMS_PAGE) return 0;
    }
}

/* Removes what container id (the directory path) holds outside every folder
 * of spared (paths inside it): containers around a spared folder are gone
 * into, the spared folders themselves left alone. */
static int remove_outside(mt_session *s, int id, const std::string &path, const std::vector<std::string> &spared)
{
    std::vector<std::pair<int, std::string>> children, items;
    int rc = list_members(s, id, children, items);
    if (rc > 0) s->transfer_failed = true;
    if (rc != 0) return rc < 0 ? rc : 0;
    for (const auto &child : children) {
        std::string child_path = path + "/" + child.second;
        bool around = false, is_spared = false;
        for (const std::string &k : spared) {
            if (k == child_path) is_spared = true;
            else if (k.compare(0, child_path.size() + 1, child_path + "/") == 0) around = true;
        }
        if (is_spared) continue;
        found_container found = {child.first, false};
        rc = around ? remove_outside(s, child.first, child_path, spared) : remove_container(s, &found);
        if (rc < 0) return rc;
    }
    for (const auto &item : items) {
        rc = remove_object(s, item.first);
        if (rc < 0) return rc;
    }
    return 0;
}

/* The spared folders that lie inside path. */
static std::vector<std::string> spared_inside(const mt_session *s, const std::string &path)
{
    std::vector<std::string> inside;
    for (const std::string &k : *s->spared)
        if (k.compare(0, path.size() + 1, path + "/") == 0) inside.push_back(k);
    return inside;
}

static int run_session(mt_session *s, const std::vector<std::string> &list, const char *password)
{
    int rc = mt_log_in(s, password);
    if (rc < 0) return rc;

    for (size_t i = 0; i < list.size(); i++) {
        const std::string &path = list[i];
        found_container found = {0, false};
        int fatal = 0;
        walk_result r = path.size() < MT_PATH_MAX ? walk(s, path, &found, &fatal) : WALK_NOT_FOUND;
        if (r == WALK_TRANSFER_FAILED) s->transfer_failed = true;
        std::vector<std::string> inside = spared_inside(s, path);
        if (r == WALK_FOUND && !inside.empty()) {
            fatal = remove_outside(s, found.id, path, inside);
        } else if (r == WALK_FOUND) {
            fatal = remove_container(s, &found);
            if (fatal == 0 && i + 1 < list.size()) Sleep_MSec(MT_PAUSE_BETWEEN_PATHS_MS);
        }
        if (fatal < 0) return fatal;
    }

    char url[MT_URL_SIZE];
    Sleep_MSec(MT_PAUSE_BEFORE_LOGOUT_MS);
    rc = mt_url(url, s, "req_type=auth&return_type=&sid=%s&action=logout", s->sid);
    return rc < 0 ? rc : mt_get(s, url);
}

int mt_run_removal_session(const std::vector<std::string> &paths, const std::vector<std::string> &spared,
                           const char *password, int budget_ms, int *incomplete)
{
    if (incomplete) *incomplete = 0;
    if (!password) return -EINVAL;
    mt_session s;
    int rc = mt_begin(&s, budget_ms, false);
    std::map<int, std::string> lists;
    s.spared = &spared;
    s.lists = &lists;
    if (rc == 0) rc = run_session(&s, paths, password);
    mt_end(&s);
    if (incomplete) *incomplete = s.transfer_failed ? 1 : 0;
    return rc;
}

int Remove_Mediatomb_Auto_Scan_Path(const char *paths, const char *password)
{
    return boundary_call([&]() -> int {
        if (!paths || !*paths) return -EINVAL;
        /* (empty paths, which would name the root container itself, are none) */
        return mt_run_removal_session(lists_split(paths, "//"), {}, password, MT_SESSION_BUDGET_MS, NULL);
    });
}

int Rescan_Mediatomb_Path(const char *path, int budget_ms)
{
    return boundary_call([&]() -> int {
        if (!path || path[0] != '/' || strlen(path) >= MT_PATH_MAX) return -EINVAL;
        /* the daemon's add request takes the path hex-encoded; for a directory
           it already holds it scans it again for what it does not */
        std::vector<char> hex(strlen(path) * 2 + 1);
        Hex_Encode((const unsigned char *)path, strlen(path), hex.data());
        return mt_with_kept_session(budget_ms, [&](mt_session *s) {
            std::string url =
                std::string(s->base) + "req_type=add&return_type=&sid=" + s->sid + "&object_id=" + hex.data();
            int rc = mt_get(s, url.c_str());
            if (rc != 0) return rc;
            char ignored[8];
            rc = mt_reply_task(s->buffer, ignored, sizeof ignored);
            return rc < 0 ? rc : 0;
        });
    });
}

/* The title the import script gives a container of a name or a folder: a
 * trailing '\\' or '/' cannot end a title and is shown in its full-width
 * form. */
std::string mt_container_title(const std::string &name)
{
    size_t keep = name.find_last_not_of("\\/") + 1; /* npos + 1 == 0 */
    std::string title = name.substr(0, keep);
    for (size_t i = keep; i < name.size(); i++) title += name[i] == '/' ? "\xEF\xBC\x8F" : "\xEF\xBC\xBC";
    return title;
}

/* Walks from the root container down the containers titled titles. */
static walk_result walk_titles(mt_session *s, const std::vector<std::string> &titles, found_container *found,
                               int *fatal)
{
    int parent = 0;
    for (const std::string &title : titles) {
        walk_result r = find_child(s, parent, title.data(), title.size(), found, fatal);
        if (r != WALK_FOUND) return r;
        parent = found->id;
    }
    return parent != 0 ? WALK_FOUND : WALK_NOT_FOUND;
}

/* Is item id the file at path?  Its location, as the item's edit form
 * gives it. */
static int item_is(mt_session *s, int id, const std::string &path)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=edit_load&return_type=&sid=%s&object_id=%d", s->sid, id);
    if (rc == 0) rc = mt_get(s, url);
    if (rc != 0) return rc;
    json_object *reply = json_tokener_parse(s->buffer);
    json_object *item = NULL, *location = NULL, *value = NULL;
    bool same = reply && json_object_object_get_ex(reply, "item", &item) &&
                json_object_object_get_ex(item, "location", &location) &&
                json_object_object_get_ex(location, "value", &value) && json_object_is_type(value, json_type_string) &&
                path == json_object_get_string(value);
    json_object_put(reply);
    return same ? 1 : 0;
}

/* Items of container id from index from: up to count of them into items
 * (id, title), and how many it holds into *total.  0 or a negative code. */
static int items_from(mt_session *s, int id, long from, int count, std::vector<std::pair<int, std::string>> &items,
                      long *total)
{
    char url[MT_URL_SIZE];
    items.clear();
    int rc =
        mt_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=%ld&count=%d", s->sid, id, from, count);
    if (rc == 0) rc = mt_get(s, url);
    if (rc != 0) return rc;
    mt_member_ids(s->buffer, "items", "item", items);
    *total = mt_items_total(s->buffer);
    return *total < 0 ? ERR_JSON_PARSE : 0;
}

/* A folder's first items are read in one go; past them the one titled
 * title is looked up by halves. */
#define ITEMS_AT_ONCE 200

/* Is the file whole among the items of container id titled title?  1 when
 * it is, 0 when not, or a negative code.  The daemon lists a folder's items
 * in the byte order of their titles, so in a long folder the first one
 * titled title is found in a few requests of one item each, whatever the
 * folder holds. */
static int item_among(mt_session *s, int id, const std::string &title, const std::string &whole)
{
    std::vector<std::pair<int, std::string>> items;
    long total = 0;
    int rc = items_from(s, id, 0, ITEMS_AT_ONCE, items, &total);
    long lo = 0;
    if (rc == 0 && total > (long)items.size() && !items.empty() && items.back().second < title) {
        /* the first index whose title is not before title */
        long hi = total;
        lo = (long)items.size();
        while (rc == 0 && lo < hi) {
            long mid = lo + (hi - lo) / 2;
            long now = 0;
            rc = items_from(s, id, mid, 1, items, &now);
            if (rc == 0 && items.empty()) hi = mid; /* (the folder shrank meanwhile) */
            else if (rc == 0 && items[0].second < title) lo = mid + 1;
            else hi = mid;
        }
        if (rc == 0) rc = items_from(s, id, lo, 16, items, &total);
    }
    /* every item of that title, from there on, until a later title */
    while (rc == 0) {
        for (const auto &item : items) {
            if (item.second != title) continue;
            rc = item_is(s, item.first, whole);
            if (rc != 0) return rc;
        }
        lo += (long)items.size();
        if (items.empty() || lo >= total || items.back().second > title) return 0;
        rc = items_from(s, id, lo, ITEMS_AT_ONCE, items, &total);
    }
    return rc;
}

/* The containers under id: 0 with them in out. */
static int list_containers(mt_session *s, int id, std::vector<std::pair<int, std::string>> &out)
{
    out.clear();
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, id);
    if (rc == 0) rc = mt_get(s, url);
    if (rc == 0) mt_member_ids(s->buffer, "containers", "container", out);
    return rc;
}

int Find_Mediatomb_Item(const char *path, const char *folder, const char *folder_path, const char *kind, int budget_ms)
{
    return boundary_call([&]() -> int {
        if (!path || !folder || !folder_path || !kind || path[0] != '/' || strlen(path) >= MT_PATH_MAX) return -EINVAL;
        size_t base = strlen(folder_path);
        if (!*folder || strncmp(path, folder_path, base) != 0 || path[base] != '/') return -EINVAL;
        /* the folders from the scan folder down to the file, under the kind's
           Folders (titled in the language chosen for TVs); the file is titled
           there by its name without extension */
        std::string language = mt_tv_language();
        std::vector<std::string> titles = {mt_container_title(folder)};
        if (*kind) titles.push_back(Tv_Word(language.c_str(), kind));
        titles.push_back(Tv_Word(language.c_str(), KELVARA_TITLE_FOLDERS));
        std::string rel = path + base + 1;
        size_t start = 0, slash;
        while ((slash = rel.find('/', start)) != std::string::npos) {
            if (slash > start) titles.push_back(mt_container_title(rel.substr(start, slash - start)));
            start = slash + 1;
        }
        std::string name = rel.substr(start);
        size_t dot = name.rfind('.');
        std::string title = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
        if (name.empty()) return -EINVAL;
        /* a photo TVs cannot show is there as its JPEG copy */
        std::string whole = path;
        if (photo_copy_coder(path)) whole = KELVARA_MT_COPIES + whole + ".jpg";
        return mt_with_kept_session(budget_ms, [&](mt_session *s) {
            char task[8];
            int rc = mt_ask_task(s, task, sizeof task); /* the session still holds */
            if (rc < 0) return rc;
            found_container found = {0, false};
            int fatal = 0;
            walk_result r = walk_titles(s, titles, &found, &fatal);
            if (fatal < 0) return fatal;
            if (r == WALK_TRANSFER_FAILED) return ERR_HTTP_TRANSFER;
            if (r == WALK_NOT_FOUND) return 0;
            rc = item_among(s, found.id, title, whole);
            if (rc != 0) return rc;
            /* a long folder is split in lists by its titles' first letters */
            std::vector<std::pair<int, std::string>> lists;
            rc = list_containers(s, found.id, lists);
            if (rc != 0) return rc;
            for (const auto &list : lists) {
                if (!split_list_could_hold(list.second.c_str(), title.c_str())) continue;
                rc = item_among(s, list.first, title, whole);
                if (rc != 0) return rc;
            }
            return 0;
        });
    });
}
