/* Built replies: written as they are built, byte for byte what a json-c
 * tree of the same members printed (the form the page and scripts read). */
#include "reply.h"
#include "utf8dec.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

/* What f writes to stdout. */
template <typename F> std::string captured(F f)
{
    fflush(stdout);
    FILE *temp = tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(temp), STDOUT_FILENO);
    f();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    rewind(temp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, temp)) > 0) out.append(buf, n);
    fclose(temp);
    return out;
}

/* json-c's rendering of a tree, as replies were printed from one: every
 * byte that is not part of well-formed UTF-8 then replaced by U+FFFD. */
std::string rendered(json_object *tree)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)json_object_to_json_string(tree); *p;) {
        unsigned cp;
        size_t n = Utf8_Decode(p, &cp);
        if (n) out.append((const char *)p, n);
        else out += "\xEF\xBF\xBD";
        p += n ? n : 1;
    }
    json_object_put(tree);
    return out + "\n";
}

const char *const kTexts[] = {
    "", "Music", "/volume1/Music/Rock", "say \"hi\" \\ back", "tab\there\nline\rcr\bbs\fff",
    "\x01\x1f\x7f", "Musik für Kinder 音楽 🎵", "bad \xff byte \xc3", "</script>",
};

} // namespace

TEST(BuiltReply, SameBytesAsTheJsonTree)
{
    for (const char *text : kTexts) {
        SCOPED_TRACE(text);
        /* root members, a list of items with extra members, a member after
           the list, then an empty list */
        std::string ours = captured([&] {
            reply_builder b;
            Build_Start(&b);
            Build_Bool(&b, "success", true);
            Build_Int(&b, "total", -2147483647 - 1);
            Build_Text(&b, text, text);
            Build_List(&b, "data");
            Build_Item(&b, "name", text, "path", "/a/b");
            Build_Item_Int(&b, "found", 7);
            Build_Item(&b, "name", text);
            Build_Item_Text(&b, "media", text);
            Build_Bool(&b, "after", false);
            Build_List(&b, "files");
            Build_Reply(&b);
        });
        json_object *root = json_object_new_object(), *data = json_object_new_array();
        json_object_object_add(root, "success", json_object_new_boolean(1));
        json_object_object_add(root, "total", json_object_new_int(-2147483647 - 1));
        json_object_object_add(root, text, json_object_new_string(text));
        json_object *one = json_object_new_object(), *two = json_object_new_object();
        json_object_object_add(one, "name", json_object_new_string(text));
        json_object_object_add(one, "path", json_object_new_string("/a/b"));
        json_object_object_add(one, "found", json_object_new_int(7));
        json_object_object_add(two, "name", json_object_new_string(text));
        json_object_object_add(two, "media", json_object_new_string(text));
        json_object_array_add(data, one);
        json_object_array_add(data, two);
        json_object_object_add(root, "data", data);
        json_object_object_add(root, "after", json_object_new_boolean(0));
        json_object_object_add(root, "files", json_object_new_array());
        EXPECT_EQ(ours, rendered(root));
    }
}

TEST(BuiltReply, EmptyFormsAndFailures)
{
    EXPECT_EQ(captured([] {
                  reply_builder b;
                  Build_Start(&b);
                  Build_Reply(&b);
              }),
              rendered(json_object_new_object()));
    EXPECT_EQ(captured([] {
                  reply_builder b;
                  Build_List_Start(&b, 0);
                  Build_Reply(&b);
              }),
              "{ \"success\": true, \"total\": 0, \"data\": [ ] }\n");
    /* an item with no list to go in, or a member with no item, is a fault
       of the act: the reply says the reply could not be made */
    const std::string failed = "{ \"success\": false, \"error_code\": 5402, "
                               "\"error_msg\": \"Can't create the json object.\" }\n";
    EXPECT_EQ(captured([] {
                  reply_builder b;
                  Build_Start(&b);
                  Build_Item(&b, "name", "x");
                  Build_Reply(&b);
              }),
              failed);
    EXPECT_EQ(captured([] {
                  reply_builder b;
                  Build_List_Start(&b, 1);
                  Build_Item_Int(&b, "found", 1);
                  Build_Reply(&b);
              }),
              failed);
}
