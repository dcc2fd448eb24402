/* reply.cpp - fixed replies, filled forms and built (json-c) replies. */
#include "reply.h"
#include "utf8.h"

#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

/* Writes text as the inside of a JSON string: double quote, backslash and
 * control characters escaped, a byte that is not part of well-formed UTF-8
 * (a value older files may hold) written as U+FFFD. */
static void put_json_text(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        if (*p >= 0x80) {
            p += Put_Utf8_Char(p, stdout) - 1;
            continue;
        }
        switch (*p) {
        case '"': fputs("\\\"", stdout); break;
        case '\\': fputs("\\\\", stdout); break;
        case '\b': fputs("\\b", stdout); break;
        case '\f': fputs("\\f", stdout); break;
        case '\n': fputs("\\n", stdout); break;
        case '\r': fputs("\\r", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        default:
            if (*p < 0x20) printf("\\u%04x", *p);
            else putchar(*p);
        }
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
    fputs("{ \"success\": true, \"total\": 1, \"data\": [ { \"bind_interface\": \"LAN1\" } ] }\n",
          stdout);
    finish();
}

static void Reply_Built(json_object *reply);

/* Adds value as member key of the root, or records the failure. */
static void add(reply_builder *b, const char *key, json_object *value)
{
    if (b->failed || !value) {
        json_object_put(value);
        b->failed = true;
        return;
    }
    json_object_object_add(b->root, key, value);
}

void Build_Start(reply_builder *b)
{
    b->root = json_object_new_object();
    b->list = NULL;
    b->failed = b->root == NULL;
}

void Build_Bool(reply_builder *b, const char *key, bool value)
{
    add(b, key, b->failed ? NULL : json_object_new_boolean(value));
}

void Build_Int(reply_builder *b, const char *key, int value)
{
    add(b, key, b->failed ? NULL : json_object_new_int(value));
}

void Build_Text(reply_builder *b, const char *key, const char *text)
{
    add(b, key, b->failed ? NULL : json_object_new_string(text ? text : ""));
}

void Build_List(reply_builder *b, const char *key)
{
    json_object *list = b->failed ? NULL : json_object_new_array();
    add(b, key, list);
    b->list = b->failed ? NULL : list;
}

void Build_Item(reply_builder *b, const char *key, const char *text, const char *key2,
                const char *text2)
{
    if (b->failed || !b->list) {
        b->failed = true;
        return;
    }
    json_object *item = json_object_new_object();
    json_object *first = json_object_new_string(text ? text : "");
    json_object *second = key2 ? json_object_new_string(text2 ? text2 : "") : NULL;
    if (!item || !first || (key2 && !second) || json_object_array_add(b->list, item) != 0) {
        json_object_put(item);
        json_object_put(first);
        json_object_put(second);
        b->failed = true;
        return;
    }
    json_object_object_add(item, key, first);
    if (key2) json_object_object_add(item, key2, second);
}
/* Adds value as member key of the list's last item, or records the
 * failure. */
static void add_to_item(reply_builder *b, const char *key, json_object *value)
{
    size_t n = b->list ? json_object_array_length(b->list) : 0;
    json_object *item = n ? json_object_array_get_idx(b->list, n - 1) : NULL;
    if (b->failed || !value || !item) {
        json_object_put(value);
        b->failed = true;
        return;
    }
    json_object_object_add(item, key, value);
}

void Build_Item_Text(reply_builder *b, const char *key, const char *text)
{
    add_to_item(b, key, b->failed ? NULL : json_object_new_string(text ? text : ""));
}

void Build_Item_Int(reply_builder *b, const char *key, int value)
{
    add_to_item(b, key, b->failed ? NULL : json_object_new_int(value));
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
    if (b->failed) {
        json_object_put(b->root);
        b->root = NULL;
    }
    Reply_Built(b->root);
    b->root = b->list = NULL;
}

static void Reply_Built(json_object *reply)
{
    if (!reply) {
        Reply_Message(WEB_ERR_JSON, "Can't create the json object.");
        return;
    }
    const char *text = json_object_to_json_string(reply);
    if (text) {
        Put_Utf8(text, stdout);
        fputc('\n', stdout);
        finish();
    } else {
        Reply_Message(WEB_ERR_JSON, "Can't create the json object.");
    }
    json_object_put(reply);
}
