/* acts.h - the acts of the settings page, one handler per "act". */
#ifndef KELVARA_CGI_ACTS_H
#define KELVARA_CGI_ACTS_H

class O_CGI_AGENT;

/* Each handler writes exactly one reply. */
typedef void (*act_handler)(O_CGI_AGENT &agent);

struct act_entry {
    const char *name;
    act_handler handler;
};

/* Text parameters must be well-formed UTF-8: anything else is refused with
 * the 5302 reply before it can be stored or echoed. */

/* A required parameter's value, or NULL when it is missing, empty or not
 * UTF-8 (the 5302 reply has then been written). */
const char *Required_Param(O_CGI_AGENT &agent, const char *name);

/* A parameter that must be there but may be empty; NULL as above. */
const char *Present_Param(O_CGI_AGENT &agent, const char *name);

/* An optional parameter's value in *value; an empty value counts as absent
 * (NULL).  False when it is not UTF-8 (the 5302 reply has been written). */
bool Optional_Param(O_CGI_AGENT &agent, const char *name, const char **value);

/* act_settings.cpp */
void Act_Show(O_CGI_AGENT &agent);
void Act_Get(O_CGI_AGENT &agent);
void Show_Preference(O_CGI_AGENT &agent);

/* act_server.cpp */
void Show_Share(O_CGI_AGENT &agent);
void Act_List_If(O_CGI_AGENT &agent);
void Act_Check_Volume(O_CGI_AGENT &agent);

/* act_commands.cpp */
void Act_Set(O_CGI_AGENT &agent);
void Act_Set_Transcode(O_CGI_AGENT &agent);
void Act_Scan(O_CGI_AGENT &agent);

/* act_folders.cpp */
void Act_Add(O_CGI_AGENT &agent);
void Act_Edit(O_CGI_AGENT &agent);
void Act_Remove(O_CGI_AGENT &agent);
void Act_Test_Name(O_CGI_AGENT &agent);
void Act_Test_Path(O_CGI_AGENT &agent);

#endif
