/* Built replies: written as they are built, byte for byte what a json-c
 * tree of the same members printed (the form the page and scripts read). */
#include "reply.h"
#include "kelvara.h"
#include "utf8dec.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

/* What f writes to stdout. */
template <typename F> std::string captured(F f)
{
    // Text still in stdio's buffer belongs to the real output, so it is flushed before the
    // descriptor changes; otherwise it would end up in the captured text.
    fflush(stdout);
    FILE *temp = tmpfile();
    // The swap is made on the descriptor, not on the stream, so f's output is caught whether it
    // goes through stdio or is written straight to descriptor 1. The duplicate keeps the real
    // output open for the way back.
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(temp), STDOUT_FILENO);
    f();
    // What f left in the buffer must go out while descriptor 1 is still the temporary file.
    // Flushed after the next dup2, it would reach the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with temp, which therefore stands behind
    // the last byte written; without this the loop below would read nothing.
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
    // The string belongs to the tree, so the tree may be released only once the loop has passed
    // the terminating zero.
    for (const unsigned char *p = (const unsigned char *)json_object_to_json_string(tree); *p;) {
        unsigned cp;
        size_t n = Utf8_Decode(p, &cp);
        // A length of 0 marks a byte that starts no well-formed sequence. It alone is replaced and
        // the walk goes on at the very next byte: in "bad \xff byte \xc3" both bad bytes become
        // U+FFFD each, and the closing quote behind \xc3 is kept.
        if (n) out.append((const char *)p, n);
        else out += "\xEF\xBF\xBD";
        p += n ? n : 1;
    }
    // Drops the caller's reference, so a tree passed to this function must not be used again.
    json_object_put(tree);
    return out + "\n";
}

// Each text serves as a member's value and as a member's name. None may equal "success", "total",
// "data", "after" or "files": json_object_object_add replaces the value of a key already there,
// and the tree would then have fewer members than the built reply.
const char *const kTexts[] = {
    "",
    "Music",
    "/volume1/Music/Rock",
    "say \"hi\" \\ back",
    "tab\there\nline\rcr\bbs\fff",
    "\x01\x1f\x7f",
    "Musik für Kinder 音楽 🎵",
    "bad \xff byte \xc3",
    "</script>",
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
            // The lowest int is written as a difference because 2147483648 does not fit an int, so
            // a plain minus sign before it would give a wider type.
            Build_Int(&b, "total", -2147483647 - 1);
            // Names need the same escaping as values; the empty text also makes a member with an
            // empty name.
            Build_Text(&b, text, text);
            Build_List(&b, "data");
            Build_Item(&b, "name", text, "path", "/a/b");
            // Goes into the item opened last, here the first one. The next Build_Item ends that
            // item and opens the second, which has a single pair instead of two.
            Build_Item_Int(&b, "found", 7);
            Build_Item(&b, "name", text);
            Build_Item_Text(&b, "media", text);
            // A root member behind the list: the open item and the list have to be closed before
            // it is written, or it would land inside the second item.
            Build_Bool(&b, "after", false);
            Build_List(&b, "files");
            Build_Reply(&b);
        });
        json_object *root = json_object_new_object(), *data = json_object_new_array();
        // json-c prints members in the order they were added, so these calls must keep the order
        // of the Build calls above. A member added to one side has to be added at the same place
        // on the other.
        json_object_object_add(root, "success", json_object_new_boolean(1));
        json_object_object_add(root, "total", json_object_new_int(-2147483647 - 1));
        json_object_object_add(root, text, json_object_new_string(text));
        json_object *one = json_object_new_object(), *two = json_object_new_object();
        json_object_object_add(one, "name", json_object_new_string(text));
        json_object_object_add(one, "path", json_object_new_string("/a/b"));
        json_object_object_add(one, "found", json_object_new_int(7));
        json_object_object_add(two, "name", json_object_new_string(text));
        json_object_object_add(two, "media", json_object_new_string(text));
        // Adding hands the reference over: the items belong to data, and data soon to root. The
        // single release in rendered() therefore frees the whole tree.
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
                  // This one call gives the success flag, the total and the opened "data" list;
                  // Build_Reply closes what is still open.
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
                  // No result is checked between the calls: the fault has to be remembered until
                  // Build_Reply, which then gives the error reply in place of the members.
                  Build_Item(&b, "name", "x");
                  Build_Reply(&b);
              }),
              failed);
    EXPECT_EQ(captured([] {
                  reply_builder b;
                  // The start of a good reply is already built here, yet none of it may appear:
                  // the output must be the error reply alone, not a success followed by an error.
                  Build_List_Start(&b, 1);
                  Build_Item_Int(&b, "found", 1);
                  Build_Reply(&b);
              }),
              failed);
}

namespace {

/* The members of the frozen object const NAME in the page's codes module:
 * each "KEY: number". */
std::map<std::string, long> page_codes(const std::string &module, const std::string &name)
{
    std::map<std::string, long> out;
    size_t at = module.find("export const " + name + " = Object.freeze({");
    // A missing object gives an empty map, so the caller's comparison fails and shows all the
    // expected names.
    if (at == std::string::npos) return out;
    size_t end = module.find("});", at);
    std::string body = module.substr(at, end - at);
    // Cuts off the declaration up to its brace, which leaves only the members to be split into
    // lines.
    body = body.substr(body.find('{') + 1);
    for (size_t line = 0; line < body.size();) {
        size_t next = body.find('\n', line);
        if (next == std::string::npos) next = body.size();
        std::string text = body.substr(line, next - line);
        // The line's comment goes first, since a colon in it would be taken for another member.
        text = text.substr(0, text.find("//"));
        // A line may hold several members. In "  A: -1, B: 2" the first colon is at 3 and the
        // nearest separator before it at 1, so the key is "A"; strtol skips the blank and stops at
        // the comma. The search then goes on behind that colon and finds "B".
        for (size_t from = 0;;) {
            size_t colon = text.find(':', from);
            if (colon == std::string::npos) break;
            size_t key = text.find_last_of(" ,{", colon - 1);
            key = key == std::string::npos ? 0 : key + 1;
            out[text.substr(key, colon - key)] = strtol(text.c_str() + colon + 1, NULL, 10);
            from = colon + 1;
        }
        line = next + 1;
    }
    return out;
}

} // namespace

/* The page's codes.js, as the build writes it: every code it names has the
 * program's value, and every reply code the program writes has a name
 * there. */
TEST(PageCodes, AgreeWithTheProgramsOwn)
{
    // Reads what the build wrote, so the package's page files must have been built before this
    // test runs.
    FILE *f = fopen(KELVARA_BUILD_DIR "/package/www/codes.js", "r");
    ASSERT_TRUE(f);
    std::string module;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) module.append(chunk, n);
    fclose(f);
    const std::map<std::string, long> replies = {{"NO_ANSWER", 0}, /* (the page's own: no reply at all) */
                                                 {"SESSION_ENDED", WEB_ERR_SESSION},
                                                 {"FOLDER_GONE", WEB_ERR_NOT_FOUND},
                                                 {"NAME_USED", WEB_ERR_NAME_USED},
                                                 {"OUTSIDE_SHARES", WEB_ERR_NOT_IN_SHARE},
                                                 {"NO_SUCH_FOLDER", WEB_ERR_NO_FOLDER},
                                                 {"OVERLAP", WEB_ERR_OVERLAP},
                                                 {"NAME_RESERVED", WEB_ERR_RESERVED},
                                                 {"READ_ONLY", WEB_ERR_READONLY},
                                                 {"NOT_FROM_PAGE", WEB_ERR_NOT_FROM_PAGE},
                                                 {"PAGE_MISMATCH", WEB_ERR_BAD_ACT},
                                                 {"BAD_INPUT", WEB_ERR_BAD_PARAM},
                                                 {"LIBRARY", WEB_ERR_LIBRARY},
                                                 {"REPLY_FAILED", WEB_ERR_JSON},
                                                 {"SERVER", WEB_ERR_SERVER}};
    // Whole maps are compared, so a code missing from the page, one too many there and one with
    // another value all fail. A new code has to be added on both sides.
    EXPECT_EQ(replies, page_codes(module, "REPLY"));
    // Results are negative errno values taken from the system's own headers, so the page's fixed
    // numbers are held against the platform the test is built on.
    const std::map<std::string, long> results = {{"EPERM", -EPERM},
                                                 {"ENOENT", -ENOENT},
                                                 {"EIO", -EIO},
                                                 {"EAGAIN", -EAGAIN},
                                                 {"ENOMEM", -ENOMEM},
                                                 {"EACCES", -EACCES},
                                                 {"EEXIST", -EEXIST},
                                                 {"ENODEV", -ENODEV},
                                                 {"EINVAL", -EINVAL},
                                                 {"EFBIG", -EFBIG},
                                                 {"ENOSPC", -ENOSPC},
                                                 {"EROFS", -EROFS},
                                                 {"ENAMETOOLONG", -ENAMETOOLONG},
                                                 {"ENOLCK", -ENOLCK},
                                                 {"EOVERFLOW", -EOVERFLOW},
                                                 {"EOPNOTSUPP", -EOPNOTSUPP},
                                                 {"ETIMEDOUT", -ETIMEDOUT},
                                                 {"NO_GLOBAL_SECTION", ERR_NO_GLOBAL_SECTION},
                                                 {"NOT_IN_SHARE", ERR_NO_SHARE}};
    EXPECT_EQ(results, page_codes(module, "LIB"));
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the macro.
    EXPECT_EQ((std::map<std::string, long>{{"AUDIO", UPNP_TRANSCODE_AUDIO}, {"PHOTO", UPNP_TRANSCODE_PHOTO}}),
              page_codes(module, "TRANSCODE"));
    EXPECT_EQ((std::map<std::string, long>{{"RUNNING", UPNP_SERVER_RUNNING},
                                           {"STOPPED", UPNP_SERVER_STOPPED},
                                           {"UNAVAILABLE", UPNP_SERVER_IF_UNAVAILABLE}}),
              page_codes(module, "STATUS"));
}
