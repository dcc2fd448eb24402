/* act_server.cpp - the server view, the interface list and the volume
 * check. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "nasconf.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

/* The array of the page's folders that have a shown path (the stored path
 * from the first '/' after its first character on). */
static json_object *folder_array(const _scan_pair_ *list)
{
    json_object *data = json_object_new_array();
    for (; data && list; list = list->next) {
        const char *shown = list->path[0] ? strchr(list->path + 1, '/') : NULL;
        if (!shown) continue;
        json_object *item = json_object_new_object();
        if (!item || !Add_Member(item, "name", json_object_new_string(list->name)) ||
            !Add_Member(item, "path", json_object_new_string(shown)) ||
            json_object_array_add(data, item) != 0) {
            json_object_put(item);
            json_object_put(data);
            return NULL;
        }
    }
    return data;
}

static int nas_format(const char *key, int fallback)
{
    int value = 0;
    return Get_Conf_File_Integer_Value(KELVARA_NAS_CONF, "Basic", key, &value) < 0 ? fallback
                                                                                     : value;
}

const param_spec k_aShareParams[] = {{"start", PARAM_INT}, {"limit", PARAM_INT}, {NULL, PARAM_TEXT}};

void Show_Share(O_CGI_AGENT &, const act_args &args)
{
    int start = args.number[0], limit = args.number[1];
    if (start < 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    int status = Get_Upnp_Server_Status();
    _upnp_conf_ *conf = NULL;
    _scan_pair_ *list = NULL;
    int total = 0;
    int rc = Get_Upnp_Conf(start, limit, NULL, &conf, &list, &total);
    if (rc < 0) {
        Reply_Library("Get_Upnp_Conf() is failed.", rc);
        return;
    }

    struct tm when = {};
    struct stat st;
    bool scanned = stat(KELVARA_MT_DATABASE, &st) == 0 && localtime_r(&st.st_mtime, &when);
    int date_format = nas_format("DateFormat", 3);
    int time_format = nas_format("TimeFormat", 0);

    json_object *data = folder_array(list);
    json_object *reply = data ? json_object_new_object() : NULL;
    const struct {
        const char *key;
        json_object *value;
    } members[] = {
        {"success", json_object_new_boolean(1)},
        {"status", json_object_new_int(status)},
        {"server_name", json_object_new_string(conf->server_name)},
        {"scan_year", json_object_new_int(scanned ? when.tm_year + 1900 : 0)},
        {"scan_month", json_object_new_int(scanned ? when.tm_mon + 1 : 0)},
        {"scan_day", json_object_new_int(scanned ? when.tm_mday : 0)},
        {"scan_hour", json_object_new_int(scanned ? when.tm_hour : 0)},
        {"scan_minute", json_object_new_int(scanned ? when.tm_min : 0)},
        {"scan_second", json_object_new_int(scanned ? when.tm_sec : 0)},
        {"date_format", json_object_new_int(date_format)},
        {"time_format", json_object_new_int(time_format)},
        {"bind_interface", json_object_new_string(conf->if_name)},
        {"total", json_object_new_int(total)},
    };
    bool ok = reply != NULL;
    for (const auto &m : members) {
        if (ok) ok = Add_Member(reply, m.key, m.value);
        else json_object_put(m.value);
    }
    if (ok) ok = Add_Member(reply, "data", data);
    else json_object_put(data);
    if (!ok) {
        json_object_put(reply);
        reply = NULL;
    }
    Reply_Built(reply);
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
    json_object *data = json_object_new_array();
    for (const _t_avail_if_ *i = list; data && i; i = i->next) {
        if (!Append_Text_Item(data, "bind_interface", i->if_name)) {
            json_object_put(data);
            data = NULL;
        }
    }
    json_object *reply = New_List_Reply(data, count);
    Reply_Built(reply);
    Release_Avail_If_List(list);
}

void Act_Check_Volume(O_CGI_AGENT &, const act_args &)
{
    if (Is_File_System_Readonly(KELVARA_APP_DIR) == 1)
        Reply_Message(WEB_ERR_READONLY, "The Base dir of kelvara is located at a read-only volume.");
    else
        Reply_Success();
}
