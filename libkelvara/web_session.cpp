/* web_session.cpp - the web-interface client's sessions: opening one,
 * logging in (the daemon's token and MD5 hash), logging out, and the
 * session kept between the settings page's requests; asking what the
 * daemon is busy with. */
#include "kelvara.h"
#include "hex.h"
#include "fileio.h"
#include "hostsvc.h"
#include "settings.h"
#include "webclient.h"

#include <json-c/json.h>
#include <openssl/evp.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Pause between attempts to reach a web interface that is still starting. */
#define MT_RETRY_CONNECT_MS 25
/* The longest wait for one answer while the session is being opened. */
#define MT_OPEN_ATTEMPT_MS 1000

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
    int ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), NULL) == 1 && EVP_DigestUpdate(ctx, text, tlen + plen) == 1 &&
             EVP_DigestFinal_ex(ctx, md, &mdlen) == 1 && mdlen == 16;
    EVP_MD_CTX_free(ctx);
    free(text);
    if (!ok) return ERR_FACILITY_INIT;
    Hex_Encode(md, 16, hex);
    return 0;
}

int mt_open(mt_session *s)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=auth&return_type=&sid=&action=get_sid");
    /* a web interface that is still starting (or going down for a restart)
       is asked again rather than waited for until the deadline */
    s->attempt_cap_ms = MT_OPEN_ATTEMPT_MS;
    while (rc == 0) {
        rc = mt_get(s, url);
        if (rc == 0) rc = mt_reply_member(s->buffer, "sid", s->sid, sizeof s->sid);
        if (rc == 0 || (rc != ERR_HTTP_TRANSFER && rc != ERR_JSON_PARSE) ||
            Monotonic_MSec() + MT_RETRY_CONNECT_MS >= s->deadline_ms)
            break;
        Sleep_MSec(MT_RETRY_CONNECT_MS);
        rc = 0;
    }
    s->attempt_cap_ms = 0;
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

int mt_log_in(mt_session *s, const char *password)
{
    char url[MT_URL_SIZE], token[256], hash[33];
    int rc = mt_open(s);
    if (rc == 0) rc = mt_url(url, s, "req_type=auth&return_type=&sid=%s&action=get_token", s->sid);
    if (rc == 0) rc = mt_get(s, url);
    if (rc == 0) rc = mt_reply_member(s->buffer, "token", token, sizeof token);
    if (rc == 0) rc = md5_hex(token, password, hash);
    if (rc == 0)
        rc = mt_url(url, s, "req_type=auth&return_type=&sid=%s&action=login&username=mediatomb&password=%s", s->sid,
                    hash);
    if (rc == 0) rc = mt_get(s, url);
    if (rc == 0 && !login_accepted(s->buffer)) rc = ERR_LOGIN_REFUSED;
    return rc;
}

void mt_log_out(mt_session *s)
{
    char url[MT_URL_SIZE];
    if (mt_url(url, s, "req_type=auth&return_type=&sid=%s&action=logout", s->sid) == 0) mt_get(s, url);
}

int mt_with_kept_session(int budget_ms, const std::function<int(mt_session *)> &ask)
{
    mt_session s;
    int rc = mt_begin(&s, budget_ms, false);
    if (rc == 0) {
        FILE *kept = fopen(KELVARA_MT_STATUS_SID, "re");
        if (kept) {
            if (!fgets(s.sid, sizeof s.sid, kept)) s.sid[0] = '\0';
            fclose(kept);
            s.sid[strcspn(s.sid, "\n")] = '\0';
        }
        rc = s.sid[0] && strspn(s.sid, "0123456789abcdef-") == strlen(s.sid) ? ask(&s) : ERR_LOGIN_REFUSED;
    }
    if (rc == ERR_LOGIN_REFUSED) {
        char password[UI_PASSWORD_SIZE];
        rc = settings_read_ui_password(password, sizeof password);
        if (rc >= 0) rc = mt_log_in(&s, password);
        if (rc == 0) rc = Replace_Whole_File(KELVARA_MT_STATUS_SID, s.sid, strlen(s.sid), 0600);
        if (rc == 0) rc = ask(&s);
    }
    mt_end(&s);
    return rc;
}

int mt_wait_web(int wait_ms)
{
    mt_session s;
    int rc = mt_begin(&s, wait_ms, true);
    if (rc == 0) rc = mt_open(&s);
    mt_end(&s);
    return rc;
}

/* total_matches of an items reply, or -1 when the reply has none. */
long mt_items_total(const char *reply_text)
{
    json_object *reply = json_tokener_parse(reply_text);
    json_object *items = NULL, *total = NULL;
    long value = -1;
    if (reply && json_object_object_get_ex(reply, "items", &items) &&
        json_object_object_get_ex(items, "total_matches", &total) && json_object_is_type(total, json_type_int))
        value = (long)json_object_get_int64(total);
    json_object_put(reply);
    return value < 0 || value > INT32_MAX ? -1 : value;
}

/* What the daemon is busy with, asked within a session (removals and
 * the task reader both ask it). */
int mt_reply_task(const char *reply_text, char *text, int size)
{
    json_object *reply = json_tokener_parse(reply_text);
    if (!reply) return ERR_JSON_PARSE;
    json_object *ok = NULL, *task = NULL, *what = NULL;
    int rc = 0;
    if (!json_object_object_get_ex(reply, "success", &ok) || !json_object_get_boolean(ok)) {
        rc = ERR_LOGIN_REFUSED;
    } else if (json_object_object_get_ex(reply, "task", &task) && json_object_object_get_ex(task, "text", &what) &&
               json_object_is_type(what, json_type_string)) {
        snprintf(text, (size_t)size, "%s", json_object_get_string(what));
        rc = 1;
    }
    json_object_put(reply);
    return rc;
}

/* (an empty request, which the daemon answers with its task when it has
 * one) */
int mt_ask_task(mt_session *s, char *text, int size)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=void&return_type=&sid=%s", s->sid);
    if (rc == 0) rc = mt_get(s, url);
    return rc == 0 ? mt_reply_task(s->buffer, text, size) : rc;
}
