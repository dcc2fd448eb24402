/* act_commands.cpp - renaming the server, transcoding and interface, the
 * rescan, the start and the repair of the media library. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "kelvara.h"

#include <string.h>

/* Waiting for the daemon to answer after a (re)start. */
#define START_WAIT_MS 10000
#define DETAIL_SIZE   512

/* The reply of an act that (re)started the daemon: success when ok;
 * otherwise the 5403 reply with what it is doing instead. */
static void reply_state(bool ok, int state, const char *detail, const char *failure, int started)
{
    reply_builder b;
    Build_Start(&b);
    Build_Bool(&b, "success", ok);
    if (!ok) {
        Build_Int(&b, "error_code", WEB_ERR_SERVER);
        Build_Text(&b, "error_msg", failure);
    }
    if (started >= 0 && ok) Build_Bool(&b, "started", started != 0);
    Build_Text(&b, "state", state >= 0 ? Mediatomb_State_Word(state) : "stopped");
    Build_Text(&b, "state_detail", detail);
    if (state == MT_STATE_FAILING) Build_Text(&b, "state_cause", Mediatomb_Failure_Cause(detail));
    Build_Reply(&b);
}

/* ... success once the daemon answers. */
static void reply_started(int state, const char *detail, const char *failure, int started)
{
    reply_state(state == MT_STATE_RUNNING, state, detail, failure, started);
}

/* Has the server take up a change that is saved (a stopped server is
 * started for it), and replies.  A server that could not be started or
 * told is no success, though the change itself is kept. */
static void reload_after_change(void)
{
    if (Reload_Mediatomb(1) >= 0) {
        Reply_Success();
        return;
    }
    char detail[DETAIL_SIZE];
    int state = Get_Mediatomb_State(detail, sizeof detail);
    reply_state(false, state, detail,
                "The settings were saved, but the media server could not be started to take them up.", -1);
}

/* Stores the record's masked fields, then has the server take them up. */
static void update_and_reload(_upnp_conf_ *record, int mask)
{
    int rc = Update_Upnp_Conf(record, mask, NULL, 1);
    if (rc < 0) {
        Reply_Library("Update_Upnp_Conf() is failed.", rc);
        return;
    }
    reload_after_change();
}

void Act_Set_Language(O_CGI_AGENT &, const act_args &args)
{
    if (!Tv_Language_Known(args.text[LANGUAGE_CODE])) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    int rc = Set_Tv_Language(args.text[LANGUAGE_CODE], 1);
    if (rc < 0) {
        Reply_Library("Set_Tv_Language() is failed.", rc);
        return;
    }
    reload_after_change();
}

void Act_Set(O_CGI_AGENT &, const act_args &args)
{
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.server_name = (char *)args.text[SET_SERVER_NAME];
    update_and_reload(&record, UPNP_CONF_SERVER_NAME);
}

void Act_Set_Transcode(O_CGI_AGENT &, const act_args &args)
{
    if (args.number[TRANSCODE_MODE] < 0) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.transcode = args.number[TRANSCODE_MODE];
    record.if_name = (char *)args.text[TRANSCODE_IF];
    update_and_reload(&record, UPNP_CONF_TRANSCODE | UPNP_CONF_BIND_IF);
}

/* A rescan restarts the daemon (a stopped server is started, and the reply
 * says so: "started"); it answers once the daemon does. */
void Act_Scan(O_CGI_AGENT &, const act_args &)
{
    /* (a server that is restarting or failing was not stopped) */
    bool was_running = Get_Mediatomb_State(NULL, 0) != MT_STATE_STOPPED;
    char detail[DETAIL_SIZE];
    int state = Restart_Mediatomb(START_WAIT_MS, detail, sizeof detail);
    reply_started(state, detail,
                  was_running ? "The media server could not be reloaded." : "The media server could not be started.",
                  !was_running);
}

/* A running server is left as it is; otherwise it is (re)started. */
void Act_Start(O_CGI_AGENT &, const act_args &)
{
    char detail[DETAIL_SIZE];
    int state = Get_Mediatomb_State(detail, sizeof detail);
    if (state != MT_STATE_RUNNING) state = Restart_Mediatomb(START_WAIT_MS, detail, sizeof detail);
    reply_started(state, detail, "The media server could not be started.", -1);
}

/* A change waiting for the TVs to stop playing is taken up now: the film
 * playing stops. */
void Act_Apply_Now(O_CGI_AGENT &, const act_args &)
{
    /* (taken up meanwhile: the playing ended, or another click) */
    if (Mediatomb_Change_Waits() != 1) {
        Reply_Success();
        return;
    }
    char detail[DETAIL_SIZE];
    int state = Restart_Mediatomb(START_WAIT_MS, detail, sizeof detail);
    reply_started(state, detail, "The media server could not be restarted.", -1);
}

/* The media library is set aside and built anew; the settings stay. */
void Act_Repair(O_CGI_AGENT &, const act_args &)
{
    int rc = Repair_Mediatomb_Library();
    if (rc < 0) {
        Reply_Library("Repair_Mediatomb_Library() is failed.", rc);
        return;
    }
    char detail[DETAIL_SIZE];
    int state = Restart_Mediatomb(START_WAIT_MS, detail, sizeof detail);
    reply_started(state, detail, "The media server could not be started.", -1);
}

/* One folder scanned again by the running server, without a restart: what
 * it does not hold yet is imported. */
#define RESCAN_BUDGET_MS 3000

void Act_Rescan(O_CGI_AGENT &, const act_args &args)
{
    _scan_pair_ *found = Read_Named_Folder(args.text[NAME_PARAM]);
    if (!found) return;
    char detail[DETAIL_SIZE];
    int state = Get_Mediatomb_State(detail, sizeof detail);
    int rc = 0;
    if (state != MT_STATE_RUNNING) reply_started(state, detail, "The media server is not running.", -1);
    else if ((rc = Rescan_Mediatomb_Path(found->path, RESCAN_BUDGET_MS)) < 0)
        Reply_Library("Rescan_Mediatomb_Path() is failed.", rc);
    else reply_started(state, detail, "", -1);
    Release_Upnp_Scan_List(found);
}
