/* mediatombctrl.cpp - a small client of the media server's web interface:
 * logs in, ends the autoscan of and removes the containers of given
 * directories, and logs out. */
#include "kelvara.h"
#include "hostsvc.h"

#include <curl/curl.h>
#include <json-c/json.h>
#include <openssl/evp.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#define MT_WEB_URL "http://127.0.0.1:49152/content/interface?"
#define MT_RESP_BUF_FIRST 1024
#define MT_RESP_BUF_CAP 0x100000u
/* The daemon's session id is a UUID text (36 characters); a longer one is
 * refused. */
#define MT_SID_MAX 36
#define MT_URL_SIZE 256
#define MT_PATH_MAX 4096
#define MT_PAUSE_BETWEEN_PATHS_MS 100
#define MT_PAUSE_BEFORE_LOGOUT_MS 500
/* A daemon that accepts and never answers must not hold the caller (and
 * its settings-file lock) for ever. */
#define MT_CONNECT_TIMEOUT_MS 3000
#define MT_TRANSFER_TIMEOUT_MS 5000

uint32_t g_cbRespBuf = 0;
uint32_t g_cbRequired = 0;

/* Bytes stored in the response buffer by the current transfer. */
static uint32_t g_cbStored = 0;

static size_t Write_Http_Response(char *data, size_t size, size_t count, void *buffer)
{
    size_t delivery = size * count;
    uint64_t total = (uint64_t)g_cbStored + delivery;
    if (total >= g_cbRespBuf) {
        g_cbRequired = total > UINT32_MAX ? UINT32_MAX : (uint32_t)total;
        return 0;
    }
    memcpy((char *)buffer + g_cbStored, data, delivery);
    g_cbStored = (uint32_t)total;
    ((char *)buffer)[g_cbStored] = '\0';
    return delivery;
}

/* One GET of url into *buffer, growing the buffer while a reply that fits
 * under the cap was refused for want of room. */
static int Get_Mediatomb_Web_Response(const char *url, char **buffer)
{
    if (!url || !buffer || !*buffer) return -EINVAL;
    CURL *curl = curl_easy_init();
    if (!curl) return ERR_FACILITY_INIT;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write_Http_Response);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, *buffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)MT_CONNECT_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)MT_TRANSFER_TIMEOUT_MS);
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
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, *buffer);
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

/* Formats a request URL of at most 255 characters. */
static int make_url(char *url, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int make_url(char *url, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(url, MT_URL_SIZE, fmt, ap);
    va_end(ap);
    return n < 0 || n >= MT_URL_SIZE ? -EOVERFLOW : 0;
}

/* The text of member key of a JSON reply, copied into out (size bytes). */
static int reply_member(const char *reply, const char *key, char *out, size_t size)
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
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = digits[md[i] >> 4];
        hex[2 * i + 1] = digits[md[i] & 15];
    }
    hex[32] = '\0';
    return 0;
}

/* What the container walk found. */
struct found_container {
    int id;
    bool persistent; /* its autoscan is defined in the configuration */
};

/* Looks title up among the child containers of parent. */
static bool find_child(const char *sid, int parent, const char *title, size_t title_len,
                       char **buffer, found_container *found, int *fatal)
{
    char url[MT_URL_SIZE];
    *fatal = make_url(url, MT_WEB_URL "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0",
                      sid, parent);
    if (*fatal < 0 || Get_Mediatomb_Web_Response(url, buffer) != 0) return false;
    json_object *reply = json_tokener_parse(*buffer);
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
        long id = strtol(id_text, NULL, 10);
        ok = errno == 0 && id >= 1 && id <= INT32_MAX;
        if (ok) {
            const char *autoscan = NULL;
            found->id = (int)id;
            found->persistent = Get_Json_Subobj_Str_Pointer(match, "autoscan_type", &autoscan) == 0 &&
                                strcmp(autoscan, "persistent") == 0;
        }
    } else {
        ok = false;
    }
    json_object_put(reply);
    return ok;
}

/* Walks from the root container down "PC Directory" + path.  true with
 * *found set when every title was found. */
static bool walk(const char *sid, const char *path, size_t len, char **buffer,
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
        if (!find_child(sid, parent, work.c_str() + start, slash - start, buffer, found, fatal))
            return false;
        parent = found->id;
        start = slash + 1;
    }
    return parent != 0;
}

static int run_session(const char *paths, const char *password, char **buffer)
{
    char url[MT_URL_SIZE], sid[MT_SID_MAX + 1], token[256], hash[33];
    int rc = Get_Mediatomb_Web_Response(MT_WEB_URL "req_type=auth&return_type=&sid=&action=get_sid",
                                        buffer);
    if (rc == 0) rc = reply_member(*buffer, "sid", sid, sizeof sid);
    if (rc == 0) rc = make_url(url, MT_WEB_URL "req_type=auth&return_type=&sid=%s&action=get_token", sid);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc == 0) rc = reply_member(*buffer, "token", token, sizeof token);
    if (rc == 0) rc = md5_hex(token, password, hash);
    if (rc == 0)
        rc = make_url(url, MT_WEB_URL "req_type=auth&return_type=&sid=%s&action=login&username=mediatomb&password=%s",
                      sid, hash);
    if (rc == 0) rc = Get_Mediatomb_Web_Response(url, buffer);
    if (rc == 0 && strncmp(*buffer, "{\"success\":true}", 16) != 0) rc = ERR_LOGIN_REFUSED;
    if (rc < 0) return rc;

    for (const char *p = paths; *p;) {
        const char *sep = strstr(p, "//");
        size_t len = sep ? (size_t)(sep - p) : strlen(p);
        found_container found = {0, false};
        int fatal = 0;
        /* an empty path would name the root container itself */
        if (len > 0 && len < MT_PATH_MAX && walk(sid, p, len, buffer, &found, &fatal)) {
            /* the daemon dies ending an autoscan that its configuration
               defines; that one ends when it reads its new configuration */
            if (!found.persistent) {
                fatal = make_url(url, MT_WEB_URL "req_type=autoscan&return_type=&sid=%s&action=as_edit_save&object_id=%d&from_fs=0&scan_mode=none&cancel=Cancel",
                                 sid, found.id);
                if (fatal == 0) Get_Mediatomb_Web_Response(url, buffer);
            }
            if (fatal == 0)
                fatal = make_url(url, MT_WEB_URL "req_type=remove&return_type=&sid=%s&object_id=%d&all=0&updates=check",
                                 sid, found.id);
            if (fatal == 0) Get_Mediatomb_Web_Response(url, buffer);
            if (fatal == 0 && sep) Sleep_MSec(MT_PAUSE_BETWEEN_PATHS_MS);
        }
        if (fatal < 0) return fatal;
        p = sep ? sep + 2 : p + len;
    }

    Sleep_MSec(MT_PAUSE_BEFORE_LOGOUT_MS);
    rc = make_url(url, MT_WEB_URL "req_type=auth&return_type=&sid=%s&action=logout", sid);
    return rc < 0 ? rc : Get_Mediatomb_Web_Response(url, buffer);
}

int Remove_Mediatomb_Auto_Scan_Path(const char *paths, const char *password)
{
    if (!paths || !*paths || !password) return -EINVAL;
    g_cbRespBuf = MT_RESP_BUF_FIRST;
    char *buffer = (char *)malloc(g_cbRespBuf);
    if (!buffer) return -ENOMEM;
    buffer[0] = '\0';
    int rc = run_session(paths, password, &buffer);
    free(buffer);
    return rc;
}
