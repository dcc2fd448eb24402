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

void Act_Set(O_CGI_AGENT &, const act_args &args)
{
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.server_name = (char *)args.text[0];
    update_and_reload(&record, UPNP_CONF_SERVER_NAME);
}

void Act_Set_Transcode(O_CGI_AGENT &, const act_args &args)
{
    if (args.number[0] < 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.transcode = args.number[0];
    record.if_name = (char *)args.text[1];
    update_and_reload(&record, UPNP_CONF_TRANSCODE | UPNP_CONF_BIND_IF);
}

/* Waiting for a start: as long as a reload that has to start it. */
#define START_WAIT_MS 10000

/* A rescan reloads a running server; a stopped one is started, and the
 * reply says so ("started").  A start or reload that fails is reported. */
void Act_Scan(O_CGI_AGENT &, const act_args &)
{
    bool was_running = Get_Upnp_Server_Status() == UPNP_SERVER_RUNNING;
    int rc = Reload_Mediatomb(1);
    if (rc < 0) {
        Reply_Message(WEB_ERR_SERVER, was_running ? "The media server could not be reloaded."
                                                  : "The media server could not be started.");
        return;
    }
    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", true);
    Build_Bool(&b, "started", !was_running);
    Build_Reply(&b);
}

void Act_Start(O_CGI_AGENT &, const act_args &)
{
    int rc = Start_Mediatomb(START_WAIT_MS);
    if (rc < 0) Reply_Message(WEB_ERR_SERVER, "The media server could not be started.");
    else Reply_Success();
}
