/* reply.h - the one JSON reply line of a request. */
#ifndef KELVARA_CGI_REPLY_H
#define KELVARA_CGI_REPLY_H

/* Web error codes. */
#define WEB_ERR_SESSION       5000
#define WEB_ERR_NOT_FOUND     5005
#define WEB_ERR_NAME_USED     5008
#define WEB_ERR_OVERLAP       5019
#define WEB_ERR_NOT_IN_SHARE  5011
#define WEB_ERR_NO_FOLDER     5012
#define WEB_ERR_RESERVED      5031
#define WEB_ERR_READONLY      5051
#define WEB_ERR_NOT_FROM_PAGE 5061
#define WEB_ERR_BAD_ACT       5301
#define WEB_ERR_BAD_PARAM     5302
#define WEB_ERR_LIBRARY       5401
#define WEB_ERR_JSON          5402
#define WEB_ERR_SERVER        5403

/* "{ "success": true }" */
void Reply_Success(void);
/* "{ "success": true, "total": 0, "data": [] }" */
void Reply_Empty_List(void);
/* A reply made elsewhere: one JSON object already checked. */
void Reply_Json(const char *json);
/* The code-only error reply (5000, 5301, 5302). */
void Reply_Code(int code);
/* The 5000 reply with why there is no session ("missing", "expired",
 * "refused") and where the NAS's own login is ("" when not set). */
void Reply_Session_Ended(const char *why, const char *login_url);
/* The message error reply. */
void Reply_Message(int code, const char *message);
/* The reply for a share that is a link leading out of the shares:
 * 5011 with the message and the share's name ("share"). */
void Reply_Share_Refused(const char *share);

/* The library error reply: 5401, "<operation> (<result>)". */
void Reply_Library(const char *operation, int result);
/* The overlap reply: success false, the code, the folder's name. */
void Reply_Overlap(int code, const char *name);
/* The preference reply. */
void Reply_Preference(int transcode, const char *bind_interface);
/* The folder reply. */
void Reply_Folder(const char *name, const char *path, const char *media);
/* The default interface reply (one interface "LAN1"). */
void Reply_Default_Interface(void);
/* A built reply: a json-c object, members in the order added, printed as
 * json-c's default text: the root's members, one list at a time
 * (Build_List; a root member after it ends it) and the list's items.
 * Once a step fails (no room, or an item without a list), the reply comes
 * out as the 5402 "Can't create the json object." reply. */
struct reply_builder {
    struct json_object *root; /* the reply */
    struct json_object *list; /* the list being filled, or NULL */
    struct json_object *item; /* its last item, or NULL */
    bool failed;
};

/* Starts an empty object. */
void Build_Start(reply_builder *b);
void Build_Bool(reply_builder *b, const char *key, bool value);
void Build_Int(reply_builder *b, const char *key, int value);
void Build_Text(reply_builder *b, const char *key, const char *text);
/* Adds an empty array as member key; later items go into it. */
void Build_List(reply_builder *b, const char *key);
/* Appends { key: text } (and key2: text2 when key2 is given) to the list. */
void Build_Item(reply_builder *b, const char *key, const char *text, const char *key2 = 0, const char *text2 = 0);
/* Adds a member to the item Build_Item appended last. */
void Build_Item_Text(reply_builder *b, const char *key, const char *text);
void Build_Item_Int(reply_builder *b, const char *key, int value);
void Build_Item_Bool(reply_builder *b, const char *key, bool value);
/* Prints the reply (or the 5402 reply) and releases it. */
void Build_Reply(reply_builder *b);

/* The list reply { "success": true, "total": n, "data": [ ... ] } for
 * items of one text member each. */
void Build_List_Start(reply_builder *b, int total);

#endif
