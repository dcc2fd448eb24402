/* web_transport.cpp - the web-interface client's transfers: where the web
 * interface is, one GET into the session's response buffer, the members of
 * a JSON reply. */
#include "kelvara.h"
#include "hostsvc.h"
#include "settings.h"
#include "webclient.h"

#include <curl/curl.h>
#include <json-c/json.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Finds the web interface's address, fetches replies with libcurl and picks values out of their
// JSON with json-c. mt_begin fills the base address and deadline and allocates the buffer; mt_url
// then builds requests on that base, mt_get overwrites the buffer with the reply, and the parsing
// functions read reply text. The buffer's capacity is held in the global g_cbRespBuf, not in the
// session, so two sessions must not be alive at once.
#define MT_WEB_PATH           "/content/interface?"
#define MT_RESP_BUF_FIRST     1024
#define MT_RESP_BUF_CAP       0x100000u
#define MT_CONNECT_TIMEOUT_MS 3000
/* Pause between attempts to find the bound device's address. */
#define MT_RETRY_ADDRESS_MS 100

uint32_t g_cbRespBuf = 0;
uint32_t g_cbRequired = 0;

/* The web interface listens on the IPv4 address of the device the media
 * server binds (IfDev of the settings), not on the loopback address. */
static int web_base(char *base, size_t size)
{
    char dev[64], ip[32];
    int rc = settings_read_global(KELVARA_KEY_IF_DEV, sizeof dev, dev);
    if (rc < 0 || !dev[0]) return ERR_HTTP_TRANSFER;
    if (Get_If_Ip(dev, ip, sizeof ip) != 0 || !ip[0] || strcmp(ip, "0.0.0.0") == 0) return ERR_HTTP_TRANSFER;
    int n = snprintf(base, size, "http://%s:%d" MT_WEB_PATH, ip, KELVARA_MT_WEB_PORT);
    return n < 0 || (size_t)n >= size ? -EOVERFLOW : 0;
}

int mt_begin(mt_session *s, int budget_ms, bool wait_address)
{
    // Leaves buffer NULL, which lets mt_end run after a failure below. A session that still owns a
    // buffer must not be passed in: its pointer would be lost.
    memset(s, 0, sizeof *s);
    s->deadline_ms = Monotonic_MSec() + (budget_ms > 0 ? budget_ms : wait_address ? 0 : 1);
    int rc;
    while ((rc = web_base(s->base, sizeof s->base)) == ERR_HTTP_TRANSFER && wait_address &&
           Monotonic_MSec() + MT_RETRY_ADDRESS_MS < s->deadline_ms)
        Sleep_MSec(MT_RETRY_ADDRESS_MS);
    if (rc != 0) return rc;
    g_cbRespBuf = MT_RESP_BUF_FIRST;
    s->buffer = (char *)malloc(g_cbRespBuf);
    if (!s->buffer) return -ENOMEM;
    s->buffer[0] = '\0';
    return 0;
}

void mt_end(mt_session *s)
{
    free(s->buffer);
    s->buffer = NULL;
}

int mt_url(char *url, const mt_session *s, const char *fmt, ...)
{
    size_t base = strlen(s->base);
    if (base >= MT_URL_SIZE) return -EOVERFLOW;
    memcpy(url, s->base, base);
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf does not count the NUL, so a result equal to the room left was cut: after a base
    // of 40 characters, a query of 215 fits and one of 216 gives -EOVERFLOW.
    int n = vsnprintf(url + base, MT_URL_SIZE - base, fmt, ap);
    va_end(ap);
    return n < 0 || (size_t)n >= MT_URL_SIZE - base ? -EOVERFLOW : 0;
}

/* Stores a piece of the reply, growing the buffer (doubling, as far as the
 * cap allows) when it is full: a reply of any size up to the cap arrives in
 * one transfer.  A reply beyond the cap is refused (g_cbRequired tells its
 * size). */
static size_t Write_Http_Response(char *data, size_t size, size_t count, void *out)
{
    mt_session *s = (mt_session *)out;
    size_t delivery = size * count;
    uint64_t total = (uint64_t)s->stored + delivery;
    // One byte is kept for the NUL, hence >=. With 1000 bytes stored in 1024 and 3000 arriving,
    // total is 4000 and the size doubles to 2048, then 4096.
    if (total >= g_cbRespBuf) {
        g_cbRequired = total > UINT32_MAX ? UINT32_MAX : (uint32_t)total;
        uint64_t grown_size = g_cbRespBuf;
        while (grown_size <= total && grown_size <= MT_RESP_BUF_CAP) grown_size *= 2;
        // Taking fewer bytes than were delivered makes libcurl stop with CURLE_WRITE_ERROR.
        // g_cbRequired is then no smaller than g_cbRespBuf, which tells the caller that size was
        // the cause.
        if (grown_size <= total) return 0;
        char *grown = (char *)realloc(s->buffer, (size_t)grown_size);
        if (!grown) return 0;
        s->buffer = grown;
        g_cbRespBuf = (uint32_t)grown_size;
    }
    memcpy(s->buffer + s->stored, data, delivery);
    s->stored = (uint32_t)total;
    s->buffer[s->stored] = '\0';
    return delivery;
}

/* One GET of url into the session's buffer, which grows while the reply
 * arrives: the reply is asked for once.  No transfer outlasts the
 * session's deadline. */
static int Get_Mediatomb_Web_Response(mt_session *s, const char *url)
{
    if (!url || !s->buffer) return -EINVAL;
    long long left = s->deadline_ms - Monotonic_MSec();
    if (left <= 0) return ERR_HTTP_TRANSFER;
    // With 8000 ms left and a cap of 1000, both timeouts below become 1000; without a cap the
    // connection gets 3000 and the whole transfer 8000.
    if (s->attempt_cap_ms > 0 && left > s->attempt_cap_ms) left = s->attempt_cap_ms;
    CURL *curl = curl_easy_init();
    if (!curl) return ERR_FACILITY_INIT;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write_Http_Response);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     (long)(left < MT_CONNECT_TIMEOUT_MS ? left : MT_CONNECT_TIMEOUT_MS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)left);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Each transfer starts over at the front of the buffer, which keeps its grown capacity;
    // whatever is needed of the earlier reply must be copied before the next mt_get.
    s->stored = 0;
    s->buffer[0] = '\0';
    CURLcode res = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // An HTTP error status also counts as success here, since CURLOPT_FAILONERROR is not set; an
    // error page shows only when its text fails to parse as JSON.
    if (res == CURLE_OK) return 0;
    /* refused for its size: beyond the cap, or the larger buffer could not
       be had */
    if (res == CURLE_WRITE_ERROR && g_cbRespBuf <= g_cbRequired)
        return g_cbRespBuf > MT_RESP_BUF_CAP ? -EOVERFLOW : -ENOMEM;
    return ERR_HTTP_TRANSFER;
}

int mt_get(mt_session *s, const char *url)
{
    return Get_Mediatomb_Web_Response(s, url);
}

// The text is borrowed from object and must not be used after that is released. json-c turns other
// types into text too, so an id sent as the number 12 reads as "12"; a JSON null gives -ENODATA.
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

int mt_reply_member(const char *reply, const char *key, char *out, size_t size)
{
    json_object *obj = json_tokener_parse(reply);
    if (!obj) return ERR_JSON_PARSE;
    const char *text;
    int rc = Get_Json_Subobj_Str_Pointer(obj, key, &text);
    if (rc == 0) {
        // Too long a value is refused whole, not cut, and out stays as it was.
        if (strlen(text) >= size) rc = -EOVERFLOW;
        else strcpy(out, text);
    }
    json_object_put(obj);
    return rc;
}

int mt_find_child_container(const char *reply_text, const char *title, size_t title_len, int *id, int *persistent)
{
    *id = 0;
    *persistent = 0;
    json_object *reply = json_tokener_parse(reply_text);
    json_object *containers = NULL, *list = NULL;
    bool ok = reply && json_object_object_get_ex(reply, "containers", &containers) &&
              json_object_object_get_ex(containers, "container", &list) && json_object_is_type(list, json_type_array) &&
              json_object_array_length(list) > 0;
    json_object *match = NULL;
    // The first exact title wins. An element without a title before it clears ok and ends the
    // search, so the result is -ENOENT even if a match comes later.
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

void mt_member_ids(const char *reply_text, const char *outer, const char *inner,
                   std::vector<std::pair<int, std::string>> &out)
{
    json_object *reply = json_tokener_parse(reply_text);
    json_object *group = NULL, *list = NULL;
    if (reply && json_object_object_get_ex(reply, outer, &group) && json_object_object_get_ex(group, inner, &list) &&
        json_object_is_type(list, json_type_array)) {
        // Unlike in the title search, an element lacking id or title is skipped and the rest still
        // read. Entries are appended, so what out already holds stays.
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
