/* reply.h - the one JSON reply line of a request. */
#ifndef KELVARA_CGI_REPLY_H
#define KELVARA_CGI_REPLY_H

struct json_object;

/* Web error codes. */
#define WEB_ERR_SESSION       5000
#define WEB_ERR_NOT_FOUND     5005
#define WEB_ERR_NAME_USED     5008
#define WEB_ERR_OVERLAP       5019
#define WEB_ERR_RESERVED      5031
#define WEB_ERR_READONLY      5051
#define WEB_ERR_BAD_ACT       5301
#define WEB_ERR_BAD_PARAM     5302
#define WEB_ERR_LIBRARY       5401
#define WEB_ERR_JSON          5402

/* "{ "success": true }" */
void Reply_Success(void);
/* "{ "success": true, "total": 0, "data": [] }" */
void Reply_Empty_List(void);
/* The code-only error reply (5000, 5301, 5302). */
void Reply_Code(int code);
/* The message error reply. */
void Reply_Message(int code, const char *message);
/* The library error reply: 5401, "<operation> (<result>)". */
void Reply_Library(const char *operation, int result);
/* The overlap reply: success false, the code, the folder's name. */
void Reply_Overlap(int code, const char *name);
/* The preference reply. */
void Reply_Preference(int transcode, const char *bind_interface);
/* The folder reply. */
void Reply_Folder(const char *name, const char *path);
/* The default interface reply (one interface "LAN1"). */
void Reply_Default_Interface(void);
/* Adds value as member key of obj; false when value is NULL (json-c gave
 * no object). */
bool Add_Member(struct json_object *obj, const char *key, struct json_object *value);

/* Appends the object { key: text } to array; false when json-c fails. */
bool Append_Text_Item(struct json_object *array, const char *key, const char *text);

/* The list reply { "success": true, "total": total, "data": data }, which
 * takes data over; NULL (with data released) when json-c fails or data is
 * NULL. */
struct json_object *New_List_Reply(struct json_object *data, int total);

/* Prints a built reply and releases it; NULL prints the 5402 reply. */
void Reply_Built(struct json_object *reply);

#endif
