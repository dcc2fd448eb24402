/* mediatombctrl.cpp - a small client of the media server's web interface:
 * logs in, ends the autoscan of and removes the containers of given
 * directories, and logs out. */
#include "kelvara.h"
#include "hex.h"
#include "fileio.h"
#include "hostsvc.h"
#include "mtweb.h"
#include "removals.h"
#include "nasconf.h"

#include <curl/curl.h>
#include <json-c/json.h>
#include <openssl/evp.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>

/* "http://" + dotted address + ":" + port + the interface's path + "?" */
#define MT_WEB_PATH "/content/interface?"
#define MT_BASE_SIZE 64
#define MT_RESP_BUF_FIRST 1024
#define MT_RESP_BUF_CAP 0x100000u
/* The daemon's session id is a UUID text (36 characters); a longer one is
 * refused. */
#define MT_SID_MAX 36
#define MT_URL_SIZE 256
#define MT_PATH_MAX 4096
#define MT_PAUSE_BETWEEN_PATHS_MS 100
#define MT_PAUSE_BEFORE_LOGOUT_MS 500
/* Pause between attempts to reach a web interface that is still starting. */
#define MT_RETRY_CONNECT_MS 100
#define MT_CONNECT_TIMEOUT_MS 3000
/* The longest wait for one answer while the session is being opened. */
#define MT_OPEN_ATTEMPT_MS 1000
/* The whole session of Remove_Mediatomb_Auto_Scan_Path must end within
 * this, however many paths it has: its callers hold the settings lock. */
#define MT_SESSION_BUDGET_MS 10000

uint32_t g_cbRespBuf = 0;
uint32_t g_cbRequired = 0;

/* Bytes stored in the response buffer by the current transfer. */
static uint32_t g_cbStored = 0;

/* One session: where the web interface is, when the session must end. */
struct mt_session {
    char base[MT_BASE_SIZE]; /* "http://<address>:<port>/content/interface?" */
    long long deadline_ms;   /* on the monotonic clock */
    char sid[MT_SID_MAX + 1];
    bool transfer_failed;    /* a path was left because a transfer failed */
    const char *spared;      /* "//"-joined folders inside the paths that stay, or NULL */
};

/* The web interface listens on the IPv4 address of the device the media
 * server binds (IfDev of the settings), not on the loopback address. */
static int web_base(char *base, size_t size)
{
    char dev[64], ip[32];
    int rc = Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "IfDev", sizeof dev, dev);
    if (rc < 0 || !dev[0]) return ERR_HTTP_TRANSFER;
    if (Get_If_Ip(dev, ip, sizeof ip) != 0 || !ip[0] || strcmp(ip, "0.0.0.0") == 0)
        return ERR_HTTP_TRANSFER;
    int n = snprintf(base, size, "http://%s:%d" MT_WEB_PATH, ip, KELVARA_MT_WEB_PORT);
    return n < 0 || (size_t)n >= size ? -EOVERFLOW : 0;
}

/* Stores a piece of the reply, growing the buffer (doubling, as far as
 * the cap allows) when it is full: a large reply is read in one transfer.
 * A reply beyond the cap is refused (g_cbRequired tells its size). */
static size_t Write_Http_Response(char *data, size_t size, size_t count, void *out)
{
    char **buffer = (char **)out;
    size_t delivery = size * count;
    uint64_t total = (uint64_t)g_cbStored + delivery;
    if (total >= g_cbRespBuf) {
        g_cbRequired = total > UINT32_MAX ? UINT32_MAX : (uint32_t)total;
        uint64_t grown_size = g_cbRespBuf;
        while (grown_size <= total && grown_size <= MT_RESP_BUF_CAP) grown_size *= 2;
        if (grown_size <= total) return 0;
        char *grown = (char *)realloc(*buffer, (size_t)grown_size);
        if (!grown) return 0;
        *buffer = grown;
        g_cbRespBuf = (uint32_t)grown_size;
    }
    memcpy(*buffer + g_cbStored, data, delivery);
    g_cbStored = (uint32_t)total;
    (*buffer)[g_cbStored] = '\0';
    return delivery;
}

/* Deadline of the running session (0: none), for the transfers. */
static long long g_llDeadlineMs = 0;
/* While a session is opened: the longest one attempt may take, so that a
 * web interface that is still starting (or going down for a restart) is
 * asked again rather than waited for until the deadline. */
static long long g_llAttemptCapMs = 0;

/* One GET of url into *buffer, growing the buffer while a reply that fits
 * under the cap was refused for want of room.  No transfer outlasts the
 * session's deadline. */
static int Get_Mediatomb_Web_Response(const char *url, char **buffer)
{
    if (!url || !buffer || !*buffer) return -EINVAL;
    long long left = g_llDeadlineMs ? g_llDeadlineMs - Monotonic_MSec() : MT_SESSION_BUDGET_MS;
    if (left <= 0) return ERR_HTTP_TRANSFER;
    if (g_llAttemptCapMs > 0 && left > g_llAttemptCapMs) left = g_llAttemptCapMs;
    CURL *curl = curl_easy_init();
    if (!curl) return ERR_FACILITY_INIT;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write_Http_Response);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, buffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     (long)(left < MT_CONNECT_TIMEOUT_MS ? left : MT_CONNECT_TIMEOUT_MS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)left);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    int rc;
    for (;;) {
        g_cbStored = 0;
        (*buffer)[0] = '\0';
        CURLcode res = curl_easy_perform(curl);
        if (res == CURLE_OK) { rc = 0; break; }
        if (res != CURLE_WRITE_ERROR || g_cbRespBuf > g_cbRequired) { rc = ERR_HTTP_TRANSFER; break; }
        if (g_cbRespBuf > MT_RESP_BUF_CAP) { rc = -EOVERFLOW; break; }
        while (g_cbRespBuf <= g_cbRequired && g_cbRespBuf <= MT_RESP_BUF_CAP) g_cbRespBuf *= 2;
        free(*buffer);
        *buffer = (char *)malloc(g_cbRespBuf);
        if (!*buffer) { rc = -ENOMEM; break; }
    }
    curl_easy_cleanup(curl);
    return rc;
}

static int Get_Json_Subobj_Str_Pointer(json_object *object, const char *key, const char **text)
{
    if (text) *text = NULL;
    if (!object || !key || !text) return -EINVAL;
    json_object *member = NULL;
    if (!json_object_object_get_ex(object, key, &member)) return -ENOKEY;
    const char *value = member ? json_object_get_string(member) : NULL;
    if (!value) return -ENODATA;
    *text = value;
    return 0;
}

/* Formats a request URL of at most 255 characters: the session's base,
 * then the query. */
static int make_url(char *url, const mt_session *s, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static int make_url(char *url, const mt_session *s, const char *fmt, ...)
{
    size_t base = strlen(s->base);
    if (base >= MT_URL_SIZE) return -EOVERFLOW;
    memcpy(url, s->base, base);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(url + base, MT_URL_SIZE - base, fmt, ap);
    va_end(ap);
    return n < 0 || (size_t)n >= MT_URL_SIZE - base ? -EOVERFLOW : 0;
}

int Get_Reply_Member(const char *reply, const char *key, char *out, size_t size)
{
    json_object *obj = json_tokener_parse(reply);
    if (!obj) return ERR_JSON_PARSE;
    const char *text;
    int rc = Get_Json_Subobj_Str_Pointer(obj, key, &text);
    if (rc == 0) {
        if (strlen(text) >= size) rc = -EOVERFLOW;
        else strcpy(out, text);
    }
    json_object_put(obj);
    return rc;
}

static int md5_hex(const char *token, const char *password, char hex[33])
{
    size_t tlen = strlen(token), plen = strlen(password);
    char *text = (char *)malloc(tlen + plen + 1);
    if (!text) return -ENOMEM;
    memcpy(text, token, tlen);
    memcpy(text + tlen, password, plen + 1);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    int ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), NULL) == 1 &&
             EVP_DigestUpdate(ctx, text, tlen + plen) == 1 &&
             EVP_DigestFinal_ex(ctx, md, &mdlen) == 1 && mdlen == 16;
    EVP_MD_CTX_free(ctx);
    free(text);
    if (!ok) return ERR_FACILITY_INIT;
    Hex_Encode(md, 16, hex);
    return 0;
}

/* What the container walk found. */
struct found_container {
    int id;
    bool persistent; /* its autoscan is defined in the configuration */
};

/* Outcome of one lookup or walk. */
enum walk_result { WALK_FOUND, WALK_NOT_FOUND, WALK_TRANSFER_FAILED };

int Find_Child_Container(const char *reply_text, const char *title, size_t title_len, int *id,
                         int *persistent)
{
    *id = 0;
    *persistent = 0;
    json_object *reply = json_tokener_parse(reply_text);
    json_object *containers = NULL, *list = NULL;
    bool ok = reply && json_object_object_get_ex(reply, "containers", &containers) &&
              json_object_object_get_ex(containers, "container", &list) &&
              json_object_is_type(list, json_type_array) && json_object_array_length(list) > 0;
    json_object *match = NULL;
    for (size_t i = 0; ok && !match && i < json_object_array_length(list); i++) {
        json_object *item = json_object_array_get_idx(list, i);
        const char *text;
        if (!item || Get_Json_Subobj_Str_Pointer(item, "title", &text) != 0) ok = false;
        else if (strlen(text) == title_len && memcmp(text, title, title_len) == 0) match = item;
    }
    const char *id_text = NULL;
    if (ok && match && Get_Json_Subobj_Str_Pointer(match, "id", &id_text) == 0) {
        errno = 0;
        long value = strtol(id_text, NULL, 10);
        ok = errno == 0 && value >= 1 && value <= INT32_MAX;
        if (ok) {
            const char *autoscan = NULL;
            *id = (int)value;
            *persistent = Get_Json_Subobj_Str_Pointer(match, "autoscan_type", &autoscan) == 0 &&
                          strcmp(autoscan, "persistent") == 0;
        }
    } else {
        ok = false;
    }
    json_object_put(reply);
    return ok ? 0 : -ENOENT;
}

/* Looks title up among the child containers of parent. */
static walk_result find_child(mt_session *s, int parent, const char *title, size_t title_len,
                              char **buffer, found_container *found, int *fatal)
{
    char url[MT_URL_SIZE];
    *fatal = make_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0",
                      s->sid, parent);
    if (*fatal < 0) return WALK_NOT_FOUND;
    if (Get_Mediatomb_Web_Response(url, buffer) != 0) return WALK_TRANSFER_FAILED;
    int id = 0, persistent = 0;
    if (Find_Child_Container(*buffer, title, title_len, &id, &persistent) != 0) return WALK_NOT_FOUND;
    found->id = id;
    found->persistent = persistent != 0;
    return WALK_FOUND;
}

/* Walks from the root container down "PC Directory" + path. */
static walk_result walk(mt_session *s, const char *path, size_t len, char **buffer,
                        found_container *found, int *fatal)
{
    std::string work = std::string(UPNP_RESERVED_NAME) + std::string(path, len) + "/";
    int parent = 0;
    size_t start = 0;
    while (start < work.size()) {
        size_t slash = work.find('/', start);
        if (slash == start) { /* an empty component: "//" inside the path */
            start++;
            continue;
        }
        walk_result r = find_child(s, parent, work.c_str() + start, slash - start, buffer, found, fatal);
        if (r != WALK_FOUND) return r;
        parent = found->id;
        start = slash + 1;
    }
    return parent != 0 ? WALK_FOUND : WALK_NOT_FOUND;
}

/* Opens the session: asks for a sid again and again while the transfer
 * fails or the answer is no JSON (a media server that is starting answers
 * with an error page at first), within the session's deadline. */
static int open_session(mt_session *s, char **buffer)
{
    char url[MT_URL_SIZE];
    int rc = make_url(url, s, "req_type=auth&return_type=&sid=&action=get_sid");
    g_llAttemptCapMs = MT_OPEN_ATTEMPT_MS;
    while (rc == 0) {
        rc = Get_Mediatomb_Web_Response(url, buffer);
        if (rc == 0) rc = Get_Reply_Member(*buffer, "sid", s->sid, sizeof s->sid);
        if (rc == 0 || (rc != ERR_HTTP_TRANSFER && rc != ERR_JSON_PARSE) ||
            Monotonic_MSec() + MT_RETRY_CONNECT_MS >= s->deadline_ms)
            break;
        Sleep_MSec(MT_RETRY_CONNECT_MS);
        rc = make_url(url, s, "req_type=auth&return_type=&sid=&action=get_sid");
    }
    g_llAttemptCapMs = 0;
    return rc;
}

/* The login reply: {"success":true} exactly, or with further members after
 * it, as the daemon sends while it is busy with a task:
 * {"success":true,"task":{...}}. */
static bool login_accepted(const char *reply)
{
    static const char k_szSuccess[] = "{\"success\":true";
    size_t n = sizeof k_szSuccess - 1;
    return strncmp(reply, k_szSuccess, n) == 0 && (reply[n] == '}' || reply[n] == ',');
}

static int log_in(mt_session *s, const char *password, char **buffer)
{
    char url[MT_URL_SIZE], token[256], hash[33];
    int rc = open_session(s, buffer);
    if (rc == 0) rc = make_url(url, s, "req_type=auth&return_type=&sid=%s&action=get_token", s->sid);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc == 0) rc = Get_Reply_Member(*buffer, "token", token, sizeof token);
    if (rc == 0) rc = md5_hex(token, password, hash);
    if (rc == 0)
        rc = make_url(url, s, "req_type=auth&return_type=&sid=%s&action=login&username=mediatomb&password=%s",
                      s->sid, hash);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc == 0 && !login_accepted(*buffer)) rc = ERR_LOGIN_REFUSED;
    return rc;
}

std::vector<std::string> Split_List(const char *list, const char *sep)
{
    std::vector<std::string> parts;
    const size_t step = strlen(sep);
    for (const char *p = list; p && *p;) {
        const char *end = strstr(p, sep);
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 0) parts.emplace_back(p, len);
        p = end ? end + step : p + len;
    }
    return parts;
}

/* Ends the autoscan of and removes one found container. */
static int remove_container(mt_session *s, const found_container *found, char **buffer)
{
    char url[MT_URL_SIZE];
    int rc = 0;
    /* the daemon dies ending an autoscan that its configuration defines;
       that one ends when it reads its new configuration */
    if (!found->persistent) {
        rc = make_url(url, s, "req_type=autoscan&return_type=&sid=%s&action=as_edit_save&object_id=%d&from_fs=0&scan_mode=none&cancel=Cancel",
                      s->sid, found->id);
        if (rc == 0) Get_Mediatomb_Web_Response(url, buffer);
    }
    if (rc == 0)
        rc = make_url(url, s, "req_type=remove&return_type=&sid=%s&object_id=%d&all=0&updates=check",
                      s->sid, found->id);
    if (rc == 0 && Get_Mediatomb_Web_Response(url, buffer) != 0) s->transfer_failed = true;
    return rc;
}

/* The ids of the members (child containers or items) of a reply's list
 * under key ("containers"/"container", "items"/"item"), with their titles. */
static void member_ids(const char *reply_text, const char *outer, const char *inner,
                       std::vector<std::pair<int, std::string>> &out)
{
    json_object *reply = json_tokener_parse(reply_text);
    json_object *group = NULL, *list = NULL;
    if (reply && json_object_object_get_ex(reply, outer, &group) &&
        json_object_object_get_ex(group, inner, &list) && json_object_is_type(list, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(list); i++) {
            json_object *item = json_object_array_get_idx(list, i), *id = NULL, *title = NULL;
            if (!item || !json_object_object_get_ex(item, "id", &id) ||
                !json_object_object_get_ex(item, "title", &title))
                continue;
            int value = json_object_get_int(id);
            if (value >= 1) out.emplace_back(value, json_object_get_string(title));
        }
    }
    json_object_put(reply);
}

#define MT_ITEMS_PAGE 500

/* Removes what container id (the directory path) holds outside every folder
 * of spared (paths inside it): containers around a spared folder are gone
 * into, the spared folders themselves left alone. */
static int remove_outside(mt_session *s, int id, const std::string &path,
                          const std::vector<std::string> &spared, char **buffer)
{
    char url[MT_URL_SIZE];
    std::vector<std::pair<int, std::string>> children, items;
    int rc = make_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, id);
    if (rc < 0) return rc;
    if (Get_Mediatomb_Web_Response(url, buffer) != 0) {
        s->transfer_failed = true;
        return 0;
    }
    member_ids(*buffer, "containers", "container", children);
    for (size_t start = 0;; start += MT_ITEMS_PAGE) {
        size_t before = items.size();
        rc = make_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=%zu&count=%d", s->sid, id,
                      start, MT_ITEMS_PAGE);
        if (rc < 0) return rc;
        if (Get_Mediatomb_Web_Response(url, buffer) != 0) {
            s->transfer_failed = true;
            return 0;
        }
        member_ids(*buffer, "items", "item", items);
        if (items.size() - before < MT_ITEMS_PAGE) break;
    }
    for (const auto &child : children) {
        std::string child_path = path + "/" + child.second;
        bool around = false, is_spared = false;
        for (const std::string &k : spared) {
            if (k == child_path) is_spared = true;
            else if (k.compare(0, child_path.size() + 1, child_path + "/") == 0) around = true;
        }
        if (is_spared) continue;
        found_container found = {child.first, false};
        rc = around ? remove_outside(s, child.first, child_path, spared, buffer)
                    : remove_container(s, &found, buffer);
        if (rc < 0) return rc;
    }
    for (const auto &item : items) {
        rc = make_url(url, s, "req_type=remove&return_type=&sid=%s&object_id=%d&all=0&updates=check", s->sid,
                      item.first);
        if (rc < 0) return rc;
        if (Get_Mediatomb_Web_Response(url, buffer) != 0) s->transfer_failed = true;
    }
    return 0;
}

/* The spared folders that lie inside path. */
static std::vector<std::string> spared_inside(const mt_session *s, const std::string &path)
{
    std::vector<std::string> inside;
    for (const std::string &k : Split_List(s->spared, "//"))
        if (k.compare(0, path.size() + 1, path + "/") == 0) inside.push_back(k);
    return inside;
}

static int run_session(mt_session *s, const char *paths, const char *password, char **buffer)
{
    int rc = log_in(s, password, buffer);
    if (rc < 0) return rc;

    /* (empty paths, which would name the root container itself, are none) */
    std::vector<std::string> list = Split_List(paths, "//");
    for (size_t i = 0; i < list.size(); i++) {
        const std::string &path = list[i];
        found_container found = {0, false};
        int fatal = 0;
        walk_result r = path.size() < MT_PATH_MAX ? walk(s, path.c_str(), path.size(), buffer, &found, &fatal)
                                                  : WALK_NOT_FOUND;
        if (r == WALK_TRANSFER_FAILED) s->transfer_failed = true;
        std::vector<std::string> inside = spared_inside(s, path);
        if (r == WALK_FOUND && !inside.empty()) {
            fatal = remove_outside(s, found.id, path, inside, buffer);
        } else if (r == WALK_FOUND) {
            fatal = remove_container(s, &found, buffer);
            if (fatal == 0 && i + 1 < list.size()) Sleep_MSec(MT_PAUSE_BETWEEN_PATHS_MS);
        }
        if (fatal < 0) return fatal;
    }

    char url[MT_URL_SIZE];
    Sleep_MSec(MT_PAUSE_BEFORE_LOGOUT_MS);
    rc = make_url(url, s, "req_type=auth&return_type=&sid=%s&action=logout", s->sid);
    return rc < 0 ? rc : Get_Mediatomb_Web_Response(url, buffer);
}

/* The response buffer and the deadline of a session's transfers; NULL
 * when the buffer cannot be had.  End with end_transfers. */
static char *begin_transfers(const mt_session *s)
{
    g_cbRespBuf = MT_RESP_BUF_FIRST;
    char *buffer = (char *)malloc(g_cbRespBuf);
    if (!buffer) return NULL;
    buffer[0] = '\0';
    g_llDeadlineMs = s->deadline_ms;
    return buffer;
}

static void end_transfers(char *buffer)
{
    g_llDeadlineMs = 0;
    free(buffer);
}

int Run_Removal_Session(const char *paths, const char *spared, const char *password, int budget_ms,
                        int *incomplete)
{
    if (incomplete) *incomplete = 0;
    if (!paths || !*paths || !password) return -EINVAL;
    mt_session s;
    memset(&s, 0, sizeof s);
    s.spared = spared;
    s.deadline_ms = Monotonic_MSec() + (budget_ms > 0 ? budget_ms : 1);
    int rc = web_base(s.base, sizeof s.base);
    if (rc < 0) return rc;
    char *buffer = begin_transfers(&s);
    if (!buffer) return -ENOMEM;
    rc = run_session(&s, paths, password, &buffer);
    end_transfers(buffer);
    if (incomplete) *incomplete = s.transfer_failed ? 1 : 0;
    return rc;
}

int Remove_Mediatomb_Auto_Scan_Path(const char *paths, const char *password)
{
    return Run_Removal_Session(paths, NULL, password, MT_SESSION_BUDGET_MS, NULL);
}

int Wait_Mediatomb_Web(int wait_ms)
{
    mt_session s;
    memset(&s, 0, sizeof s);
    s.deadline_ms = Monotonic_MSec() + (wait_ms > 0 ? wait_ms : 0);
    /* the bound device may get its address only later */
    int rc;
    while ((rc = web_base(s.base, sizeof s.base)) != 0 && Monotonic_MSec() + MT_RETRY_CONNECT_MS < s.deadline_ms)
        Sleep_MSec(MT_RETRY_CONNECT_MS);
    if (rc != 0) return rc;
    char *buffer = begin_transfers(&s);
    if (!buffer) return -ENOMEM;
    rc = open_session(&s, &buffer);
    end_transfers(buffer);
    return rc;
}

/* ---- the task at hand ---------------------------------------------------- */

/* The task member of a reply: 1 with its text, 0 when there is none,
 * ERR_JSON_PARSE when the reply is no JSON, ERR_LOGIN_REFUSED when it
 * says the session is not (or no more) logged in. */
static int reply_task(const char *reply_text, char *text, int size)
{
    json_object *reply = json_tokener_parse(reply_text);
    if (!reply) return ERR_JSON_PARSE;
    json_object *ok = NULL, *task = NULL, *what = NULL;
    int rc = 0;
    if (!json_object_object_get_ex(reply, "success", &ok) || !json_object_get_boolean(ok)) {
        rc = ERR_LOGIN_REFUSED;
    } else if (json_object_object_get_ex(reply, "task", &task) &&
               json_object_object_get_ex(task, "text", &what) && json_object_is_type(what, json_type_string)) {
        snprintf(text, (size_t)size, "%s", json_object_get_string(what));
        rc = 1;
    }
    json_object_put(reply);
    return rc;
}

/* Asks for the task with the session's sid (an empty request, which the
 * daemon answers with its task when it has one). */
static int ask_task(mt_session *s, char **buffer, char *text, int size)
{
    char url[MT_URL_SIZE];
    int rc = make_url(url, s, "req_type=void&return_type=&sid=%s", s->sid);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    return rc == 0 ? reply_task(*buffer, text, size) : rc;
}

/* Starts the transfers of a short session that reuses the session kept
 * from an earlier one (the daemon drops idle sessions after half an hour,
 * and a restart drops all), and calls ask with it; when the daemon no
 * longer knows it, logs in anew, keeps that session and asks again. */
static int with_kept_session(int budget_ms, const std::function<int(mt_session *, char **)> &ask)
{
    mt_session s;
    memset(&s, 0, sizeof s);
    s.deadline_ms = Monotonic_MSec() + (budget_ms > 0 ? budget_ms : 1);
    int rc = web_base(s.base, sizeof s.base);
    if (rc < 0) return rc;
    char *buffer = begin_transfers(&s);
    if (!buffer) return -ENOMEM;
    FILE *kept = fopen(KELVARA_MT_STATUS_SID, "re");
    if (kept) {
        if (!fgets(s.sid, sizeof s.sid, kept)) s.sid[0] = '\0';
        fclose(kept);
        s.sid[strcspn(s.sid, "\n")] = '\0';
    }
    rc = s.sid[0] && strspn(s.sid, "0123456789abcdef-") == strlen(s.sid) ? ask(&s, &buffer) : ERR_LOGIN_REFUSED;
    if (rc == ERR_LOGIN_REFUSED) {
        char password[UI_PASSWORD_SIZE];
        rc = Read_Ui_Password(password, sizeof password);
        if (rc >= 0) rc = log_in(&s, password, &buffer);
        if (rc == 0) rc = Replace_Whole_File(KELVARA_MT_STATUS_SID, s.sid, strlen(s.sid), 0600);
        if (rc == 0) rc = ask(&s, &buffer);
    }
    end_transfers(buffer);
    return rc;
}

int Get_Mediatomb_Task(int budget_ms, char *text, int size)
{
    if (!text || size < 1) return -EINVAL;
    text[0] = '\0';
    return with_kept_session(budget_ms, [&](mt_session *s, char **buffer) { return ask_task(s, buffer, text, size); });
}

int Rescan_Mediatomb_Path(const char *path, int budget_ms)
{
    if (!path || path[0] != '/' || strlen(path) >= MT_PATH_MAX) return -EINVAL;
    /* the daemon's add request takes the path hex-encoded; for a directory
       it already holds it scans it again for what it does not */
    std::vector<char> hex(strlen(path) * 2 + 1);
    Hex_Encode((const unsigned char *)path, strlen(path), hex.data());
    return with_kept_session(budget_ms, [&](mt_session *s, char **buffer) {
        std::string url = std::string(s->base) + "req_type=add&return_type=&sid=" + s->sid + "&object_id=" + hex.data();
        int rc = Get_Mediatomb_Web_Response(url.c_str(), buffer);
        if (rc != 0) return rc;
        char ignored[8];
        rc = reply_task(*buffer, ignored, sizeof ignored);
        return rc < 0 ? rc : 0;
    });
}

/* Is the file at path in the server's library?  Looked up in its
 * filesystem view: the container of the file's directory, then an item
 * titled with the file's name (how the view names files). */
int Find_Mediatomb_File(const char *path, int budget_ms)
{
    if (!path || path[0] != '/' || strlen(path) >= MT_PATH_MAX) return -EINVAL;
    std::string whole = path;
    size_t slash = whole.rfind('/');
    std::string dir = whole.substr(0, slash), name = whole.substr(slash + 1);
    if (name.empty()) return -EINVAL;
    return with_kept_session(budget_ms, [&](mt_session *s, char **buffer) {
        char task[8];
        int rc = ask_task(s, buffer, task, sizeof task); /* the session still holds */
        if (rc < 0) return rc;
        found_container found = {0, false};
        int fatal = 0;
        walk_result r = walk(s, dir.c_str(), dir.size(), buffer, &found, &fatal);
        if (fatal < 0) return fatal;
        if (r == WALK_TRANSFER_FAILED) return ERR_HTTP_TRANSFER;
        if (r == WALK_NOT_FOUND) return 0;
        char url[MT_URL_SIZE];
        for (size_t start = 0;; start += MT_ITEMS_PAGE) {
            std::vector<std::pair<int, std::string>> items;
            rc = make_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=%zu&count=%d", s->sid,
                          found.id, start, MT_ITEMS_PAGE);
            if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
            if (rc != 0) return rc;
            member_ids(*buffer, "items", "item", items);
            for (const auto &item : items)
                if (item.second == name) return 1;
            if (items.size() < MT_ITEMS_PAGE) return 0;
        }
    });
}

/* ---- item counts ------------------------------------------------------ */

/* Counting asks a few small questions per folder; the page waits for it. */
#define MT_COUNT_BUDGET_MS 5000

/* The kinds the import script files a folder's items under. */
static const char *const k_aszKinds[] = {"Audio", "Video", "Photos"};

/* total_matches of an items reply, or -1 when the reply has none. */
static long items_total(const char *reply_text)
{
    json_object *reply = json_tokener_parse(reply_text);
    json_object *items = NULL, *total = NULL;
    long value = -1;
    if (reply && json_object_object_get_ex(reply, "items", &items) &&
        json_object_object_get_ex(items, "total_matches", &total) &&
        json_object_is_type(total, json_type_int))
        value = (long)json_object_get_int64(total);
    json_object_put(reply);
    return value < 0 || value > INT32_MAX ? -1 : value;
}

/* Fills node's counts from the folder's container (id); a kind the server
 * has no container for holds no items. */
static int count_folder(mt_session *s, int id, _item_count_ *node, char **buffer)
{
    int32_t *slots[] = {&node->audio, &node->video, &node->photo};
    char url[MT_URL_SIZE];
    int rc = make_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, id);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc != 0) return rc;
    std::string kinds = *buffer;
    for (size_t k = 0; k < 3; k++) {
        int kind_id = 0, persistent = 0;
        if (Find_Child_Container(kinds.c_str(), k_aszKinds[k], strlen(k_aszKinds[k]), &kind_id, &persistent) != 0)
            continue;
        rc = make_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=0&count=1", s->sid,
                      kind_id);
        if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
        if (rc != 0) return rc;
        long total = items_total(*buffer);
        if (total < 0) return ERR_JSON_PARSE;
        *slots[k] = (int32_t)total;
    }
    node->found = 1;
    return 0;
}

/* The title the import script gives a folder's container: a trailing '\\'
 * or '/' cannot end a title and is shown in its full-width form. */
static std::string container_title(const std::string &name)
{
    size_t keep = name.find_last_not_of("\\/") + 1; /* npos + 1 == 0 */
    std::string title = name.substr(0, keep);
    for (size_t i = keep; i < name.size(); i++) title += name[i] == '/' ? "\xEF\xBC\x8F" : "\xEF\xBC\xBC";
    return title;
}

static int count_session(mt_session *s, const char *names, _item_count_ **list, char **buffer)
{
    char password[UI_PASSWORD_SIZE];
    int rc = Read_Ui_Password(password, sizeof password);
    if (rc >= 0) rc = log_in(s, password, buffer);
    char url[MT_URL_SIZE];
    if (rc == 0) rc = make_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=0&select_it=0", s->sid);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc < 0) return rc;
    std::string top = *buffer;

    int count = 0;
    _item_count_ **tail = list;
    for (const std::string &name : Split_List(names, "/")) {
        _item_count_ *node = (_item_count_ *)calloc(1, sizeof *node + name.size() + 1);
        if (!node) return -ENOMEM;
        node->name = (char *)(node + 1);
        memcpy(node->name, name.c_str(), name.size());
        *tail = node;
        tail = &node->next;
        count++;
        int id = 0, persistent = 0;
        std::string title = container_title(name);
        if (Find_Child_Container(top.c_str(), title.c_str(), title.size(), &id, &persistent) == 0)
            rc = count_folder(s, id, node, buffer);
        if (rc != 0) break;
    }
    if (rc < 0) return rc;
    if (make_url(url, s, "req_type=auth&return_type=&sid=%s&action=logout", s->sid) == 0)
        Get_Mediatomb_Web_Response(url, buffer);
    return count;
}

int Count_Mediatomb_Items(const char *names, _item_count_ **list)
{
    if (list) *list = NULL;
    if (!names || !list) return -EINVAL;
    mt_session s;
    memset(&s, 0, sizeof s);
    s.deadline_ms = Monotonic_MSec() + MT_COUNT_BUDGET_MS;
    int rc = web_base(s.base, sizeof s.base);
    if (rc < 0) return rc;
    char *buffer = begin_transfers(&s);
    if (!buffer) return -ENOMEM;
    rc = count_session(&s, names, list, &buffer);
    end_transfers(buffer);
    if (rc < 0) {
        Release_Item_Count_List(*list);
        *list = NULL;
    }
    return rc;
}

void Release_Item_Count_List(_item_count_ *list)
{
    while (list) {
        _item_count_ *next = list->next;
        free(list);
        list = next;
    }
}
