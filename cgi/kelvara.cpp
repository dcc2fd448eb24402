/* kelvara-cgi - answers one request of the app's settings page with one
 * line of JSON. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "cgiprivs.h"
#include "nasconf.h"
#include "hostsvc.h"
#include "utf8dec.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static const param_rule k_aNoParams[] = {{NULL, PARAM_TEXT}};
static const param_rule k_aShowParams[] = {{"tab", PARAM_OPTIONAL}, {NULL, PARAM_TEXT}};
static const param_rule k_aSetParams[] = {{"server_name", PARAM_TEXT}, {NULL, PARAM_TEXT}};
static const param_rule k_aTranscodeParams[] = {
    {"transcode", PARAM_INT}, {"bind_interface", PARAM_PRESENT}, {NULL, PARAM_TEXT}};
static const param_rule k_aLanguageParams[] = {{"language", PARAM_TEXT}, {NULL, PARAM_TEXT}};
static const param_rule k_aNameParams[] = {{"name", PARAM_TEXT}, {NULL, PARAM_TEXT}};
static const param_rule k_aAddParams[] = {{"name", PARAM_TEXT},
                                          {"path", PARAM_TEXT, true},
                                          {"overlap", PARAM_OPTIONAL},
                                          {"media", PARAM_OPTIONAL},
                                          {NULL, PARAM_TEXT}};
static const param_rule k_aEditParams[] = {{"name", PARAM_TEXT},       {"new_name", PARAM_TEXT},
                                           {"path", PARAM_TEXT, true}, {"overlap", PARAM_OPTIONAL},
                                           {"media", PARAM_OPTIONAL},  {NULL, PARAM_TEXT}};
static const param_rule k_aTestNameParams[] = {{"name", PARAM_TEXT}, {"old_name", PARAM_OPTIONAL}, {NULL, PARAM_TEXT}};
static const param_rule k_aTestPathParams[] = {
    {"path", PARAM_TEXT, true}, {"old_path", PARAM_OPTIONAL}, {NULL, PARAM_TEXT}};
RULES_FOR(k_aShowParams, SHOW_PARAMS);
RULES_FOR(k_aSetParams, SET_PARAMS);
RULES_FOR(k_aTranscodeParams, TRANSCODE_PARAMS);
RULES_FOR(k_aLanguageParams, LANGUAGE_PARAMS);
RULES_FOR(k_aNameParams, NAME_PARAMS);
RULES_FOR(k_aAddParams, ADD_PARAMS);
RULES_FOR(k_aEditParams, EDIT_PARAMS);
RULES_FOR(k_aTestNameParams, TEST_NAME_PARAMS);
RULES_FOR(k_aTestPathParams, TEST_PATH_PARAMS);

/* Compared in this order, whole and case-sensitively. */
static const act_entry k_aActs[] = {
    {"show", Act_Show, k_aShowParams, false},
    {"set", Act_Set, k_aSetParams, true},
    {"set_transcode", Act_Set_Transcode, k_aTranscodeParams, true},
    {"set_language", Act_Set_Language, k_aLanguageParams, true},
    {"scan", Act_Scan, k_aNoParams, true},
    {"get", Act_Get, k_aNameParams, false},
    {"add", Act_Add, k_aAddParams, true},
    {"edit", Act_Edit, k_aEditParams, true},
    {"remove", Act_Remove, k_aNameParams, true},
    {"test_name", Act_Test_Name, k_aTestNameParams, false},
    {"test_path", Act_Test_Path, k_aTestPathParams, false},
    {"list_if", Act_List_If, k_aNoParams, false},
    {"check_volume", Act_Check_Volume, k_aNoParams, false},
    {"browse", Act_Browse, k_aBrowseParams, false},
    {"tv_check", Act_Tv_Check, k_aNoParams, false},
    {"explain", Act_Explain, k_aExplainParams, false},
    {"item_count", Act_Item_Count, k_aCountParams, false},
    {"start", Act_Start, k_aNoParams, true},
    {"repair", Act_Repair, k_aNoParams, true},
    {"apply_now", Act_Apply_Now, k_aNoParams, true},
    {"rescan", Act_Rescan, k_aNameParams, true},
};

/* The path of a place as an owner names it: a path inside a share stays
 * as it is; "<share>/<folders>" (a leading "/" allowed) is that share's
 * directory with the folders.  Anything else stays as typed: the act
 * refuses it as it refuses any path outside the shares. */
static const char *owner_place(const char *typed, char *buffer, size_t size)
{
    char share[256];
    if (typed[0] == '/' && Get_Share_Name_From_Path(1, typed, sizeof share, share) == 0) return typed;
    const char *name = typed;
    while (*name == '/') name++;
    size_t len = strcspn(name, "/");
    if (len == 0 || len >= sizeof share) return typed;
    memcpy(share, name, len);
    share[len] = '\0';
    char dir[ACT_PLACE_MAX];
    if (Get_Share_Path(share, dir, sizeof dir) != 0) return typed;
    int n = snprintf(buffer, size, "%s%s", dir, name + len);
    return n > 0 && (size_t)n < size ? buffer : typed;
}

bool Read_Params(O_CGI_AGENT &agent, const param_rule *params, act_args &args)
{
    memset(&args, 0, sizeof args);
    for (int i = 0; i < ACT_MAX_PARAMS && params[i].name; i++) {
        const param_rule &p = params[i];
        if (p.kind == PARAM_INT) {
            if (agent.Get_Integer_Param(p.name, args.number[i]) == 0) continue;
            Reply_Code(WEB_ERR_BAD_PARAM);
            return false;
        }
        const char *value = agent.Get_Param(p.name);
        bool missing = !value || (!*value && p.kind != PARAM_PRESENT);
        if (value && !Is_Utf8(value)) {
            Reply_Code(WEB_ERR_BAD_PARAM);
            return false;
        }
        if (missing && p.kind != PARAM_OPTIONAL) {
            Reply_Code(WEB_ERR_BAD_PARAM);
            return false;
        }
        args.text[i] = missing ? NULL : p.place ? owner_place(value, args.place, sizeof args.place) : value;
    }
    return true;
}

/* A change must come from the settings page itself: a POST that carries
 * the page's own header (which another origin's page cannot send without
 * a preflight, never granted here), and, when the browser names the origin,
 * this server's own.  Forms, images and links of other pages fail this. */
static bool from_the_page(void)
{
    const char *method = getenv("REQUEST_METHOD");
    const char *marker = getenv("HTTP_X_KELVARA_REQUEST");
    if (!method || strcmp(method, "POST") != 0 || !marker || strcmp(marker, "1") != 0) return false;
    const char *origin = getenv("HTTP_ORIGIN");
    if (!origin) return true;
    const char *host = getenv("HTTP_HOST");
    const char *https = getenv("HTTPS");
    bool secure = https && (strcmp(https, "on") == 0 || strcmp(https, "1") == 0);
    if (!host || !*host) return false;
    std::string own = std::string(secure ? "https://" : "http://") + host;
    return own == origin;
}

static void handle_request(O_APP_CGI_AGENT &agent)
{
    int session = agent.Revive_Session(0, "kelvara");
    if (session != 0) {
        /* the page tells a first visit, an ended session and a refused key
           apart, and offers the NAS's own login */
        char login[256] = "";
        if (Get_Nas_Conf_String("Basic", "LoginUrl", sizeof login, login) < 0) login[0] = '\0';
        Reply_Session_Ended(session == -ENOKEY ? "missing" : session == -EKEYEXPIRED ? "expired" : "refused", login);
        return;
    }
    if (agent.Has_Nul_Param()) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    const char *act = agent.Get_Param("act");
    if (act) {
        for (const act_entry &entry : k_aActs) {
            if (strcmp(act, entry.name) == 0) {
                if (entry.changes && !from_the_page()) {
                    Reply_Message(WEB_ERR_NOT_FROM_PAGE,
                                  "The change was refused: it did not come from the settings page.");
                    return;
                }
                act_args args;
                if (Read_Params(agent, entry.params, args)) entry.handler(agent, args);
                return;
            }
        }
    }
    Reply_Code(WEB_ERR_BAD_ACT);
}

int main(void)
{
    /* installed set-user-ID root for the web server: root from here on,
       before anything of the request is looked at */
    if (Take_Cgi_Privileges() != 0) {
        fputs("Status: 500 Internal Server Error\r\nContent-Type: application/json\r\n\r\n"
              "{ \"success\": false }\n",
              stdout);
        return 1;
    }
    O_APP_CGI_AGENT agent;
    handle_request(agent);
    return 0;
}
