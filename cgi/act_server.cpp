/* act_server.cpp - the server view, the interface list and the volume
 * check. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "keptfiles.h"
#include "mtstate.h"
#include "nasconf.h"
#include "watchneeds.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

/* The path the page shows for a folder: the stored path from the first '/'
 * after its first character on; NULL when there is none. */
static const char *shown_path(const char *path)
{
    return path[0] ? strchr(path + 1, '/') : NULL;
}

static int nas_format(const char *key, int fallback)
{
    int value = 0;
    return Get_Nas_Conf_Integer("Basic", key, &value) < 0 ? fallback : value;
}

/* The longest a status read waits for the media server's web interface. */
#define TASK_BUDGET_MS 300

bool Server_Serving(int status, int state)
{
    return status == UPNP_SERVER_RUNNING && state == MT_STATE_RUNNING;
}

const param_rule k_aShareParams[] = {{"start", PARAM_INT}, {"limit", PARAM_INT}, {NULL, PARAM_TEXT}};
RULES_FOR(k_aShareParams, SHARE_PARAMS);

void Show_Share(O_CGI_AGENT &, const act_args &args)
{
    int start = args.number[SHARE_START], limit = args.number[SHARE_LIMIT];
    if (start < 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    _upnp_conf_ *conf = NULL;
    _scan_pair_ *list = NULL;
    int total = 0;
    int rc = Get_Upnp_Conf(start, limit, NULL, &conf, &list, &total);
    /* (settings that cannot be read are no bound port: as the status says
       when it reads them itself) */
    int status = Get_Upnp_Server_Status_Of(rc == 0 ? conf->if_dev : NULL);
    char detail[512];
    int state = Get_Mediatomb_State(detail, sizeof detail);
    if (rc < 0) {
        Reply_Library("Get_Upnp_Conf() is failed.", rc);
        return;
    }

    struct tm when = {};
    struct stat st;
    bool scanned = stat(KELVARA_MT_DATABASE, &st) == 0 && localtime_r(&st.st_mtime, &when);
    int date_format = nas_format("DateFormat", 3);
    int time_format = nas_format("TimeFormat", 0);

    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", true);
    Build_Int(&b, "status", status);
    /* what the page shows: running only once the daemon has answered */
    Build_Text(&b, "state", Mediatomb_State_Word(state));
    Build_Text(&b, "state_detail", detail);
    if (state == MT_STATE_FAILING) Build_Text(&b, "state_cause", Mediatomb_Failure_Cause(detail));
    else if (strcmp(detail, MT_HUNG_NOTE) == 0) Build_Text(&b, "state_cause", "hung");
    /* a change saved that the server takes up once the TVs stop playing */
    Build_Bool(&b, "change_waits", Mediatomb_Change_Waits() == 1);
    /* what the server is importing (only a running one is asked, briefly) */
    char task[1024] = "";
    bool scanning = Server_Serving(status, state) && Get_Mediatomb_Task(TASK_BUDGET_MS, task, sizeof task) == 1;
    const char *where = strstr(task, ": /");
    Build_Bool(&b, "scanning", scanning);
    Build_Text(&b, "scan_path", scanning && where ? where + 2 : "");
    /* new files stop arriving where the kernel cannot watch a directory */
    watch_needs w = watch_needs_read();
    Build_Int(&b, "watch_dirs", (int)(w.dirs < INT32_MAX ? w.dirs : INT32_MAX));
    Build_Int(&b, "watch_limit", (int)(w.limit < INT32_MAX ? w.limit : INT32_MAX));
    Build_Bool(&b, "watch_short", w.limit > 0 && w.dirs >= w.limit);
    Build_Text(&b, "network_folders", w.network.c_str());
    /* files TVs would list but could not play */
    Build_Int(&b, "unreadable_files", (int)(w.unreadable < INT32_MAX ? w.unreadable : INT32_MAX));
    Build_Text(&b, "unreadable_folders", w.unreadable_folders.c_str());
    /* files the NAS keeps from the server (the first one named) */
    std::vector<kept_file> kept = kept_files_read();
    Build_Int(&b, "kept_files", (int)kept.size());
    Build_Text(&b, "kept_file", kept.empty() ? "" : kept[0].path.substr(kept[0].path.rfind('/') + 1).c_str());
    Build_Text(&b, "server_name", conf->server_name);
    Build_Int(&b, "scan_year", scanned ? when.tm_year + 1900 : 0);
    Build_Int(&b, "scan_month", scanned ? when.tm_mon + 1 : 0);
    Build_Int(&b, "scan_day", scanned ? when.tm_mday : 0);
    Build_Int(&b, "scan_hour", scanned ? when.tm_hour : 0);
    Build_Int(&b, "scan_minute", scanned ? when.tm_min : 0);
    Build_Int(&b, "scan_second", scanned ? when.tm_sec : 0);
    Build_Text(&b, "scan_zone", scanned && when.tm_zone ? when.tm_zone : "");
    Build_Int(&b, "date_format", date_format);
    Build_Int(&b, "time_format", time_format);
    Build_Text(&b, "bind_interface", conf->if_name);
    Build_Int(&b, "total", total);
    Build_List(&b, "data");
    for (const _scan_pair_ *p = list; p; p = p->next)
        if (shown_path(p->path)) {
            Build_Item(&b, "name", p->name, "path", shown_path(p->path));
            /* the whole stored path, as "get" gives it: what the page shows */
            Build_Item_Text(&b, "full_path", p->path);
            Build_Item_Text(&b, "media", Scan_Media_Text(p->media));
        }
    Build_Reply(&b);
    free(conf);
    Release_Upnp_Scan_List(list);
}

void Act_List_If(O_CGI_AGENT &, const act_args &)
{
    _t_avail_if_ *list = NULL;
    int count = Get_Avail_If_List(&list);
    if (count <= 0) {
        Reply_Default_Interface();
        Release_Avail_If_List(list);
        return;
    }
    reply_builder b;
    Build_List_Start(&b, count);
    for (const _t_avail_if_ *i = list; i; i = i->next) {
        /* what the owner needs to pick one: its address, and whether a
           cable connects it */
        char ip[32] = "";
        int exists = 0, running = 0;
        if (Get_If_Ip(i->if_dev, ip, sizeof ip) != 0 || strcmp(ip, "0.0.0.0") == 0) ip[0] = '\0';
        if (Probe_Netif_Status(i->if_dev, &exists, &running) < 0) running = 0;
        Build_Item(&b, "bind_interface", i->if_name);
        Build_Item_Text(&b, "address", ip);
        Build_Item_Bool(&b, "connected", running == 1);
    }
    Build_Reply(&b);
    Release_Avail_If_List(list);
}

void Act_Check_Volume(O_CGI_AGENT &, const act_args &)
{
    long long free_kb = 0;
    if (Is_File_System_Readonly(KELVARA_APP_DIR) == 1) {
        Reply_Message(WEB_ERR_READONLY, "The Base dir of kelvara is located at a read-only volume.");
    } else if (Get_App_Free_Space_Kb(&free_kb) == 0 && free_kb < KELVARA_LOW_FREE_KB) {
        /* writable, but soon too full for the media server: a warning */
        reply_builder b;
        Build_Start(&b);
        Build_Bool(&b, "success", true);
        Build_Bool(&b, "space_low", true);
        Build_Int(&b, "free_kb", (int)free_kb);
        Build_Int(&b, "needed_kb", KELVARA_MIN_FREE_KB);
        Build_Reply(&b);
    } else {
        Reply_Success();
    }
}
