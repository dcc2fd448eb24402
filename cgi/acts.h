/* acts.h - the acts of the settings page, one handler per "act". */
#ifndef KELVARA_CGI_ACTS_H
#define KELVARA_CGI_ACTS_H

class O_CGI_AGENT;

/* How a parameter is read.  Text must be well-formed UTF-8. */
enum param_kind {
    PARAM_TEXT,     /* required: missing or empty is refused */
    PARAM_PRESENT,  /* required, may be empty */
    PARAM_OPTIONAL, /* may be missing; empty counts as missing (NULL) */
    PARAM_INT,      /* required whole decimal int */
};

struct param_rule {
    const char *name;
    param_kind kind;
    /* a place on the NAS as an owner names it: a path, or a share's name
       and folders below it ("Music/Jazz", with or without a leading "/"),
       read as the path it stands for */
    bool place = false;
};

#define ACT_MAX_PARAMS 5
#define ACT_PLACE_MAX  4096

/* The values of an act's declared parameters, in the declared order. */
struct act_args {
    const char *text[ACT_MAX_PARAMS]; /* text kinds */
    int number[ACT_MAX_PARAMS];       /* PARAM_INT */
    char place[ACT_PLACE_MAX];        /* the path a place stands for */
};

/* Where each act finds its parameters in act_args: the order of its table
 * of rules (which ends with one more, NULL-named, entry). */
enum { NAME_PARAM, NAME_PARAMS };                        /* get, remove, rescan, item_count */
enum { SHOW_TAB, SHOW_PARAMS };                          /* show */
enum { SHARE_START, SHARE_LIMIT, SHARE_PARAMS };         /* show tab=share */
enum { SET_SERVER_NAME, SET_PARAMS };                    /* set */
enum { TRANSCODE_MODE, TRANSCODE_IF, TRANSCODE_PARAMS }; /* set_transcode */
enum { LANGUAGE_CODE, LANGUAGE_PARAMS };                 /* set_language */
enum { ADD_NAME, ADD_PATH, ADD_OVERLAP, ADD_MEDIA, ADD_PARAMS };
enum { EDIT_NAME, EDIT_NEW_NAME, EDIT_PATH, EDIT_OVERLAP, EDIT_MEDIA, EDIT_PARAMS };
enum { TEST_NAME_NAME, TEST_NAME_OLD, TEST_NAME_PARAMS };
enum { TEST_PATH_PATH, TEST_PATH_OLD, TEST_PATH_PARAMS };
enum { BROWSE_PATH, BROWSE_FILTER, BROWSE_LIMIT, BROWSE_FILES, BROWSE_PARAMS };
enum { EXPLAIN_PATH, EXPLAIN_PARAMS };
enum { COUNT_NAME, COUNT_FILES, COUNT_PARAMS }; /* item_count */
/* A table of rules holds one rule per index of its act's enum (count). */
#define RULES_FOR(table, count)                                                                                        \
    static_assert(sizeof table / sizeof *table == (count) + 1, #table ": one rule per index")
static_assert(EDIT_PARAMS <= ACT_MAX_PARAMS && BROWSE_PARAMS <= ACT_MAX_PARAMS,
              "act_args holds every act's parameters");

/* Each handler writes exactly one reply; its parameters have been read and
 * checked by the frame. */
typedef void (*act_handler)(O_CGI_AGENT &agent, const act_args &args);

struct act_entry {
    const char *name;
    act_handler handler;
    const param_rule *params; /* ends with a NULL name */
    bool changes;             /* writes or starts something: page requests only */
};

/* Reads the declared parameters in their order into args.  False when one
 * is missing or malformed: the 5302 reply has then been written. */
bool Read_Params(O_CGI_AGENT &agent, const param_rule *params, act_args &args);

/* act_settings.cpp */
/* The stored folder called name (one node, freed by the caller), or NULL
 * when there is none or the settings cannot be read: the error reply has
 * then been written. */
struct _scan_pair_ *Read_Named_Folder(const char *name);
void Act_Show(O_CGI_AGENT &agent, const act_args &args);
void Act_Get(O_CGI_AGENT &agent, const act_args &args);
void Show_Preference(O_CGI_AGENT &agent, const act_args &args);

/* act_server.cpp */
/* Is the server serving TVs: up on its interface (status, from
 * Get_Upnp_Server_Status) and its daemon running and answering (state,
 * from Get_Mediatomb_State)? */
bool Server_Serving(int status, int state);
extern const param_rule k_aShareParams[];
void Show_Share(O_CGI_AGENT &agent, const act_args &args);
void Act_List_If(O_CGI_AGENT &agent, const act_args &args);
void Act_Check_Volume(O_CGI_AGENT &agent, const act_args &args);

/* act_commands.cpp */
void Act_Set(O_CGI_AGENT &agent, const act_args &args);
void Act_Set_Transcode(O_CGI_AGENT &agent, const act_args &args);
/* set_language: the language of the titles TVs see (one of the page's);
 * a change like any other, taken up by a reload. */
void Act_Set_Language(O_CGI_AGENT &agent, const act_args &args);
void Act_Scan(O_CGI_AGENT &agent, const act_args &args);
void Act_Start(O_CGI_AGENT &agent, const act_args &args);
void Act_Repair(O_CGI_AGENT &agent, const act_args &args);
/* Takes up at once a change that waits for the TVs to stop playing. */
void Act_Apply_Now(O_CGI_AGENT &agent, const act_args &args);
void Act_Rescan(O_CGI_AGENT &agent, const act_args &args);

/* act_browse.cpp */
extern const param_rule k_aBrowseParams[];
extern const param_rule k_aCountParams[];
void Act_Browse(O_CGI_AGENT &agent, const act_args &args);
void Act_Item_Count(O_CGI_AGENT &agent, const act_args &args);

/* act_explain.cpp */
extern const param_rule k_aExplainParams[];
void Act_Explain(O_CGI_AGENT &agent, const act_args &args);

/* act_tv.cpp */
void Act_Tv_Check(O_CGI_AGENT &agent, const act_args &args);

/* act_folders.cpp */
void Act_Add(O_CGI_AGENT &agent, const act_args &args);
void Act_Edit(O_CGI_AGENT &agent, const act_args &args);
void Act_Remove(O_CGI_AGENT &agent, const act_args &args);
void Act_Test_Name(O_CGI_AGENT &agent, const act_args &args);
void Act_Test_Path(O_CGI_AGENT &agent, const act_args &args);

#endif
