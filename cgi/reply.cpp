/* reply.cpp - fixed replies, filled forms and built replies. */
#include "reply.h"
#include "utf8dec.h"

#include <stdio.h>
#include <string.h>

#include <new>

/* Bytes that cannot go into a JSON string as they are: 1 control
 * characters, double quote and backslash, 2 the slash, which built replies
 * escape as json-c does and fixed forms write as it is, 3 the bytes of
 * multi-byte UTF-8, which go in only as part of a well-formed sequence. */
static unsigned char json_class(unsigned char c)
{
    if (c < 0x20 || c == '"' || c == '\\') return 1;
    if (c == '/') return 2;
    return c >= 0x80 ? 3 : 0;
}

struct json_classes {
    unsigned char of[256];
    json_classes()
    {
        for (int c = 0; c < 256; c++) of[c] = json_class((unsigned char)c);
    }
};
static const json_classes k_json;

/* Appends text as the inside of a JSON string: double quote, backslash
 * and control characters escaped (and the slash, when slash is true), a
 * byte that is not part of well-formed UTF-8 (a value older files may
 * hold) written as U+FFFD.  Runs that need nothing go in whole. */
static void append_json_text(std::string &out, const char *text, bool slash)
{
    const unsigned char *p = (const unsigned char *)(text ? text : ""), *run = p;
    for (;;) {
        unsigned char kind = k_json.of[*p];
        if (kind == 0 || (kind == 2 && !slash)) {
            p++;
            continue;
        }
        if (kind == 3) {
            unsigned cp;
            size_t n = Utf8_Decode(p, &cp);
            if (n) {
                p += n;
                continue;
            }
        }
        out.append((const char *)run, (size_t)(p - run));
        if (!*p) return;
        char escaped[8] = {'\\', (char)*p, 0, 0, 0, 0, 0, 0};
        switch (*p) {
        case '\b': escaped[1] = 'b'; break;
        case '\f': escaped[1] = 'f'; break;
        case '\n': escaped[1] = 'n'; break;
        case '\r': escaped[1] = 'r'; break;
        case '\t': escaped[1] = 't'; break;
        case '"': case '\\': case '/': break;
        default:
            if (kind == 3) strcpy(escaped, "\xEF\xBF\xBD"); /* U+FFFD */
            else snprintf(escaped + 1, sizeof escaped - 1, "u%04x", *p);
        }
        out += escaped;
        run = ++p;
    }
}

/* Writes text as the inside of a JSON string of a fixed form: names,
 * labels and paths appear exactly as stored ('/' as it is). */
static void put_json_text(const char *text)
{
    std::string out;
    append_json_text(out, text, false);
    fwrite(out.data(), 1, out.size(), stdout);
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
           "shares.\", \"share\": \"", WEB_ERR_NOT_IN_SHARE);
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
    fputs("{ \"success\": true, \"total\": 1, \"data\": [ { \"bind_interface\": \"LAN1\" } ] }\n",
          stdout);
    finish();
}

/* Built replies are written as they are built, in json-c's spaced form
 * (the form every reply had when they were json-c trees): members as
 * "{ "key": value, ... }", lists as "[ item, ... ]", empty ones "{ }" and
 * "[ ]".  A failed step (no room) turns the
 * reply into the 5402 one. */

static void append(reply_builder *b, const char *text, size_t n)
{
    if (b->failed) return;
    try {
        b->text.append(text, n);
    } catch (const std::bad_alloc &) {
        b->failed = true;
    }
}

static void append(reply_builder *b, const char *text)
{
    append(b, text, strlen(text));
}

/* text as a JSON string, quotes included, escaped as json-c escapes it */
static void append_string(reply_builder *b, const char *text)
{
    if (b->failed) return;
    try {
        b->text += '"';
        append_json_text(b->text, text, true);
        b->text += '"';
    } catch (const std::bad_alloc &) {
        b->failed = true;
    }
}

static void append_int(reply_builder *b, int value)
{
    char digits[16];
    append(b, digits, (size_t)snprintf(digits, sizeof digits, "%d", value));
}

/* Ends the list being filled (and its last item), if any. */
static void close_list(reply_builder *b)
{
    if (b->where == reply_builder::IN_ITEM) append(b, " }");
    if (b->where != reply_builder::IN_ROOT) append(b, " ]");
    b->where = reply_builder::IN_ROOT;
}

/* Starts member key of the root. */
static void root_member(reply_builder *b, const char *key)
{
    close_list(b);
    append(b, b->members ? ", " : " ");
    append_string(b, key);
    append(b, ": ");
    b->members = true;
}

void Build_Start(reply_builder *b)
{
    b->text.clear();
    b->failed = false;
    b->members = false;
    b->where = reply_builder::IN_ROOT;
    append(b, "{");
}

void Build_Bool(reply_builder *b, const char *key, bool value)
{
    root_member(b, key);
    append(b, value ? "true" : "false");
}

void Build_Int(reply_builder *b, const char *key, int value)
{
    root_member(b, key);
    append_int(b, value);
}

void Build_Text(reply_builder *b, const char *key, const char *text)
{
    root_member(b, key);
    append_string(b, text);
}

void Build_List(reply_builder *b, const char *key)
{
    root_member(b, key);
    append(b, "[");
    b->where = reply_builder::IN_LIST;
}

void Build_Item(reply_builder *b, const char *key, const char *text, const char *key2,
                const char *text2)
{
    if (b->where == reply_builder::IN_ROOT) {
        b->failed = true;
        return;
    }
    append(b, b->where == reply_builder::IN_ITEM ? " }, { " : " { ");
    b->where = reply_builder::IN_ITEM;
    append_string(b, key);
    append(b, ": ");
    append_string(b, text);
    if (key2) Build_Item_Text(b, key2, text2);
}

/* Starts member key of the list's last item, or records the failure. */
static bool item_member(reply_builder *b, const char *key)
{
    if (b->where != reply_builder::IN_ITEM) {
        b->failed = true;
        return false;
    }
    append(b, ", ");
    append_string(b, key);
    append(b, ": ");
    return true;
}

void Build_Item_Text(reply_builder *b, const char *key, const char *text)
{
    if (item_member(b, key)) append_string(b, text);
}

void Build_Item_Int(reply_builder *b, const char *key, int value)
{
    if (item_member(b, key)) append_int(b, value);
}

void Build_Item_Bool(reply_builder *b, const char *key, bool value)
{
    if (item_member(b, key)) append(b, value ? "true" : "false");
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
    close_list(b);
    append(b, " }\n");
    if (b->failed) {
        Reply_Message(WEB_ERR_JSON, "Can't create the json object.");
    } else {
        fwrite(b->text.data(), 1, b->text.size(), stdout);
        finish();
    }
    std::string().swap(b->text);
}
