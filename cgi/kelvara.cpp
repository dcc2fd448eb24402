/* kelvara-cgi - answers one request of the app's settings page with one
 * line of JSON. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "utf8.h"

#include <string.h>

/* Compared in this order, whole and case-sensitively. */
static const act_entry k_aActs[] = {
    {"show", Act_Show},
    {"set", Act_Set},
    {"set_transcode", Act_Set_Transcode},
    {"scan", Act_Scan},
    {"get", Act_Get},
    {"add", Act_Add},
    {"edit", Act_Edit},
    {"remove", Act_Remove},
    {"test_name", Act_Test_Name},
    {"test_path", Act_Test_Path},
    {"list_if", Act_List_If},
    {"check_volume", Act_Check_Volume},
};

const char *Required_Param(O_CGI_AGENT &agent, const char *name)
{
    const char *value = agent.Get_Param(name);
    if (!value || !*value || !Is_Utf8(value)) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return NULL;
    }
    return value;
}

const char *Present_Param(O_CGI_AGENT &agent, const char *name)
{
    const char *value = agent.Get_Param(name);
    if (!value || !Is_Utf8(value)) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return NULL;
    }
    return value;
}

bool Optional_Param(O_CGI_AGENT &agent, const char *name, const char **value)
{
    const char *text = agent.Get_Param(name);
    *value = text && *text ? text : NULL;
    if (*value && !Is_Utf8(*value)) {
        *value = NULL;
        Reply_Code(WEB_ERR_BAD_PARAM);
        return false;
    }
    return true;
}

static void handle_request(O_APP_CGI_AGENT &agent)
{
    if (agent.Revive_Session(0, "kelvara") != 0) {
        Reply_Code(WEB_ERR_SESSION);
        return;
    }
    const char *act = agent.Get_Param("act");
    if (act) {
        for (const act_entry &entry : k_aActs) {
            if (strcmp(act, entry.name) == 0) {
                entry.handler(agent);
                return;
            }
        }
    }
    Reply_Code(WEB_ERR_BAD_ACT);
}

int main(void)
{
    O_APP_CGI_AGENT agent;
    handle_request(agent);
    return 0;
}
