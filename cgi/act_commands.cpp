/* act_commands.cpp - renaming the server, transcoding and interface, and
 * the rescan. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "kelvara.h"

#include <string.h>

/* Stores the record's masked fields, then has the server take them up. */
static void update_and_reload(_upnp_conf_ *record, int mask)
{
    int rc = Update_Upnp_Conf(record, mask, NULL, 1);
    if (rc < 0) {
        Reply_Library("Update_Upnp_Conf() is failed.", rc);
        return;
    }
    Reload_Mediatomb(1);
    Reply_Success();
}

void Act_Set(O_CGI_AGENT &agent)
{
    const char *name = Required_Param(agent, "server_name");
    if (!name) return;
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.server_name = (char *)name;
    update_and_reload(&record, UPNP_CONF_SERVER_NAME);
}

void Act_Set_Transcode(O_CGI_AGENT &agent)
{
    int transcode = 0;
    if (agent.Get_Integer_Param("transcode", transcode) != 0 || transcode < 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    const char *bind = Present_Param(agent, "bind_interface");
    if (!bind) return;
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.transcode = transcode;
    record.if_name = (char *)bind;
    update_and_reload(&record, UPNP_CONF_TRANSCODE | UPNP_CONF_BIND_IF);
}

void Act_Scan(O_CGI_AGENT &)
{
    Reload_Mediatomb(1);
    Reply_Success();
}
