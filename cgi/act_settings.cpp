/* act_settings.cpp - "show" dispatch, the settings view and "get". */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "kelvara.h"

#include <stdlib.h>
#include <string.h>

// Answers the acts that only read stored settings: "show" goes by its tab to the share view or the
// preference view, and "get" looks up one folder by name. Whichever way a request goes, one reply
// is written, and what the library allocated is freed only after the reply that uses it.
void Act_Show(O_CGI_AGENT &agent, const act_args &args)
{
    const char *tab = args.text[SHOW_TAB];
    act_args share;
    if (tab && strcmp(tab, "share") == 0) {
        // start and limit are required integers, so they are read only once the tab is known; in
        // the table of "show" they would make a preference request fail.
        if (Read_Params(agent, k_aShareParams, share)) Show_Share(agent, share);
    } else if (tab && strcmp(tab, "preference") == 0) {
        Show_Preference(agent, args);
    } else {
        Reply_Code(WEB_ERR_BAD_PARAM);
    }
}

void Show_Preference(O_CGI_AGENT &, const act_args &)
{
    _upnp_conf_ *conf = NULL;
    int rc = Get_Upnp_Conf(0, -1, NULL, &conf, NULL, NULL);
    if (rc < 0) {
        Reply_Library("Get_Upnp_Conf() is failed.", rc);
        return;
    }
    Reply_Preference(conf->transcode, conf->if_name);
    free(conf);
}

_scan_pair_ *Read_Named_Folder(const char *name)
{
    _scan_pair_ *found = NULL;
    int rc = Get_Upnp_Scan_Pair(name, &found);
    if (rc < 0) Reply_Library("Get_Upnp_Conf() is failed.", rc);
    else if (!found) Reply_Message(WEB_ERR_NOT_FOUND, "The specified pair is not found.");
    return found;
}

void Act_Get(O_CGI_AGENT &, const act_args &args)
{
    _scan_pair_ *found = Read_Named_Folder(args.text[NAME_PARAM]);
    if (found) Reply_Folder(found->name, found->path, Scan_Media_Text(found->media));
    Release_Upnp_Scan_List(found);
}
