/* reply.cpp - fixed replies, filled forms and built replies. */
#include "reply.h"
#include "utf8dec.h"

#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bytes that cannot go into a JSON string of a fixed form as they are:
 * 1 control characters, double quote and backslash, 2 the bytes of
 * multi-byte UTF-8, which go in only as part of a well-formed sequence. */
static unsigned char json_class(unsigned char c)
{
    if (c < 0x20 || c == '"' || c == '\\') return 1;
    return c >= 0x80 ? 2 : 0;
}

struct json_classes {
    unsigned char of[256];
    json_classes()
    {
        for (int c = 0; c < 256; c++) of[c] = json_class((unsigned char)c);
    }
};
static const json_classes k_json;

/* Writes text as the inside of a JSON string of a fixed form: double
 * quote, backslash and control characters escaped, a byte that is not part
 * of well-formed UTF-8 (a value older files may hold) written as U+FFFD;
 * names, labels and paths appear exactly as stored ('/' as it is).  Runs
 * that need nothing go out whole. */
static void put_json_text(const char *text)
{
    const unsigned char *p = (const unsigned char *)(text ? text : ""), *run = p;
    for (;;) {
        unsigned char kind = k_json.of[*p];
        if (kind == 0) {
            p++;
            continue;
        }
        if (kind == 2) {
            unsigned cp;
            size_t n = Utf8_Decode(p, &cp);
            if (n) {
                p += n;
                continue;
            }
        }
        fwrite(run, 1, (size_t)(p - run), stdout);
        if (!*p) return;
        char escaped[8] = {'\\', (char)*p, 0, 0, 0, 0, 0, 0};
        switch (*p) {
        case '\b': escaped[1] = 'b'; break;
        case '\f': escaped[1] = 'f'; break;
        case '\n': escaped[1] = 'n'; break;
        case '\r': escaped[1] = 'r'; break;
        case '\t': escaped[1] = 't'; break;
        case '"':
        case '\\': break;
        default:
            if (kind == 2) strcpy(escaped, "\xEF\xBF\xBD"); /* U+FFFD */
            else snprintf(escaped + 1, sizeof escaped - 1, "u%04x", *p);
        }
        fputs(escaped, stdout);
        run = ++p;
    }
}

static void finish(void)
{
    fflush(stdout);
}

void Reply_Success(void)
{
    fputs("{ \"success\": true }\n", stdout);
    finish();
}

void Reply_Json(const char *json)
{
    fputs(json, stdout);
    fputs("\n", stdout);
    finish();
}

void Reply_Empty_List(void)
{
    fputs("{ \"success\": true, \"total\": 0, \"data\": [] }\n", stdout);
    finish();
}

void Reply_Code(int code)
{
    printf("{ \"success\": false, \"error_code\": %d }\n", code);
    finish();
}

void Reply_Session_Ended(const char *why, const char *login_url)
{
    printf("{ \"success\": false, \"error_code\": %d, \"session\": \"", WEB_ERR_SESSION);
    put_json_text(why);
    fputs("\", \"login_url\": \"", stdout);
    put_json_text(login_url);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Message(int code, const char *message)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"", code);
    put_json_text(message);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Library(const char *operation, int result)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"", WEB_ERR_LIBRARY);
    put_json_text(operation);
    printf(" (%d)\" }\n", result);
    finish();
}

void Reply_Share_Refused(const char *share)
{
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"The shared folder leads out of the "
           "shares.\", \"share\": \"",
           WEB_ERR_NOT_IN_SHARE);
    put_json_text(share);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Overlap(int code, const char *name)
{
    printf("{ \"success\": false, \"error_code\": %d, \"overlap\": \"", code);
    put_json_text(name);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Preference(int transcode, const char *bind_interface)
{
    printf("{ \"success\": true, \"transcode\": %d, \"bind_interface\": \"", transcode);
    put_json_text(bind_interface);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Folder(const char *name, const char *path, const char *media)
{
    fputs("{ \"success\": true, \"name\": \"", stdout);
    put_json_text(name);
    fputs("\", \"path\": \"", stdout);
    put_json_text(path);
    fputs("\", \"media\": \"", stdout);
    put_json_text(media);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Default_Interface(void)
{
    fputs("{ \"success\": true, \"total\": 1, \"data\": [ { \"bind_interface\": \"LAN1\" } ] }\n", stdout);
    finish();
}

/* Built replies are written as they are built, in json-c's spaced form
 * (the form every reply had when they were json-c trees): members as
 * "{ "key": value, ... }", lists as "[ item, ... ]", empty ones "{ }" and
 * "[ ]".  A failed step (no room) turns the
 * reply into the 5402 one. */

/* text with each byte that is not part of well-formed UTF-8 (a value
 * older files may hold) as U+FFFD, as the fixed forms write it: a heap
 * copy to free, or NULL when there is no room. */
static char *utf8_clean(const char *text)
{
    size_t len = strlen(text), n = 0;
    char *clean = (char *)malloc(len * 3 + 1);
    if (!clean) return NULL;
    for (const unsigned char *p = (const unsigned char *)text; *p;) {
        unsigned cp;
        size_t step = Utf8_Decode(p, &cp);
        memcpy(clean + n, step ? (const char *)p : "\xEF\xBF\xBD", step ? step : 3);
        n += step ? step : 3;
        p += step ? step : 1;
    }
    clean[n] = '\0';
    return clean;
}

static json_object *new_string(const char *text)
{
    if (!text) text = "";
    if (Is_Utf8(text)) return json_object_new_string(text);
    char *clean = utf8_clean(text);
    json_object *value = clean ? json_object_new_string(clean) : NULL;
    free(clean);
    return value;
}

/* Adds value as member key of object, or records the failure. */
static void add_member(reply_builder *b, json_object *object, const char *key, json_object *value)
{
    bool unclean = key && !Is_Utf8(key);
    char *clean = unclean ? utf8_clean(key) : NULL;
    const char *name = unclean ? clean : key;
    if (b->failed || !object || !value || !name || json_object_object_add(object, name, value) != 0) {
        json_object_put(value);
        b->failed = true;
    }
    free(clean);
}

/* A member of the root: it ends the list being filled. */
static void root_member(reply_builder *b, const char *key, json_object *value)
{
    b->list = b->item = NULL;
    add_member(b, b->root, key, value);
}

void Build_Start(reply_builder *b)
{
    b->root = json_object_new_object();
    b->list = b->item = NULL;
    b->failed = !b->root;
}

void Build_Bool(reply_builder *b, const char *key, bool value)
{
    root_member(b, key, json_object_new_boolean(value));
}

void Build_Int(reply_builder *b, const char *key, int value)
{
    root_member(b, key, json_object_new_int(value));
}

void Build_Text(reply_builder *b, const char *key, const char *text)
{
    root_member(b, key, new_string(text));
}

void Build_List(reply_builder *b, const char *key)
{
    json_object *list = json_object_new_array();
    root_member(b, key, list);
    if (!b->failed) b->list = list;
}

void Build_Item(reply_builder *b, const char *key, const char *text, const char *key2, const char *text2)
{
    json_object *item = b->list ? json_object_new_object() : NULL;
    if (b->failed || !item || json_object_array_add(b->list, item) != 0) {
        json_object_put(item);
        b->failed = true;
        b->item = NULL;
        return;
    }
    b->item = item;
    Build_Item_Text(b, key, text);
    if (key2) Build_Item_Text(b, key2, text2);
}

void Build_Item_Text(reply_builder *b, const char *key, const char *text)
{
    add_member(b, b->item, key, b->item ? new_string(text) : NULL);
}

void Build_Item_Int(reply_builder *b, const char *key, int value)
{
    add_member(b, b->item, key, b->item ? json_object_new_int(value) : NULL);
}

void Build_Item_Bool(reply_builder *b, const char *key, bool value)
{
    add_member(b, b->item, key, b->item ? json_object_new_boolean(value) : NULL);
}

void Build_List_Start(reply_builder *b, int total)
{
    Build_Start(b);
    Build_Bool(b, "success", true);
    Build_Int(b, "total", total);
    Build_List(b, "data");
}

void Build_Reply(reply_builder *b)
{
    const char *text = b->failed ? NULL : json_object_to_json_string(b->root);
    if (!text) {
        Reply_Message(WEB_ERR_JSON, "Can't create the json object.");
    } else {
        fputs(text, stdout);
        fputs("\n", stdout);
        finish();
    }
    json_object_put(b->root);
    b->root = b->list = b->item = NULL;
}
