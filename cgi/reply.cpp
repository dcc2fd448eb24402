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

void Reply_Folder(const char *name, const char *path)
{
    fputs("{ \"success\": true, \"name\": \"", stdout);
    put_json_text(name);
    fputs("\", \"path\": \"", stdout);
    put_json_text(path);
    fputs("\" }\n", stdout);
    finish();
}

void Reply_Default_Interface(void)
{
    fputs("{ \"success\": true, \"total\": 1, \"data\": [ { \"bind_interface\": \"LAN1\" } ] }\n",
          stdout);
    finish();
}

bool Add_Member(json_object *obj, const char *key, json_object *value)
{
    if (!value) return false;
    json_object_object_add(obj, key, value);
    return true;
}

bool Append_Text_Item(json_object *array, const char *key, const char *text)
{
    json_object *item = json_object_new_object();
    if (!item || !Add_Member(item, key, json_object_new_string(text)) ||
        json_object_array_add(array, item) != 0) {
        json_object_put(item);
        return false;
    }
    return true;
}

json_object *New_List_Reply(json_object *data, int total)
{
    json_object *reply = data ? json_object_new_object() : NULL;
    if (!reply || !Add_Member(reply, "success", json_object_new_boolean(1)) ||
        !Add_Member(reply, "total", json_object_new_int(total))) {
        json_object_put(reply);
        json_object_put(data);
        return NULL;
    }
    json_object_object_add(reply, "data", data);
    return reply;
}

void Reply_Built(json_object *reply)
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
