/* pagecodes.cpp - writes the page's codes.js from the programs' own
 * constants, at build time: the reply codes, the library results a 5401
 * reply carries, the transcoding bits and the status numbers live once,
 * in reply.h and kelvara.h, and the page gets them under its own names. */
#include "reply.h"
#include "kelvara.h"

#include <errno.h>
#include <stdio.h>

// Prints a JavaScript module to standard output: main writes a heading, then hands each constant
// table to put_table through the TABLE macro, with the media kinds written as literal text between
// two of them. Each row pairs the name the page uses with a number the compiler took from the
// headers, so a changed constant reaches the page once this program is rebuilt and run again. Rows
// come out in table order.
struct named {
    const char *name;
    long value;
    const char *note; /* a comment after it, or NULL */
};

static const named k_aReplies[] = {
    {"NO_ANSWER", 0, "the NAS did not answer (no reply at all)"},
    {"SESSION_ENDED", WEB_ERR_SESSION, NULL},
    {"FOLDER_GONE", WEB_ERR_NOT_FOUND, NULL},
    {"NAME_USED", WEB_ERR_NAME_USED, NULL},
    {"OUTSIDE_SHARES", WEB_ERR_NOT_IN_SHARE, NULL},
    {"NO_SUCH_FOLDER", WEB_ERR_NO_FOLDER, NULL},
    {"OVERLAP", WEB_ERR_OVERLAP, NULL},
    {"NAME_RESERVED", WEB_ERR_RESERVED, NULL},
    {"READ_ONLY", WEB_ERR_READONLY, NULL},
    {"NOT_FROM_PAGE", WEB_ERR_NOT_FROM_PAGE, NULL},
    {"PAGE_MISMATCH", WEB_ERR_BAD_ACT, NULL},
    {"BAD_INPUT", WEB_ERR_BAD_PARAM, NULL},
    {"LIBRARY", WEB_ERR_LIBRARY, NULL},
    {"REPLY_FAILED", WEB_ERR_JSON, NULL},
    {"SERVER", WEB_ERR_SERVER, NULL},
};

// The errno rows are negated here and take their numbers from the headers this is compiled with:
// where ENOENT is 2, the line reads "ENOENT: -2,". The last two rows go in unnegated, as the
// library returns those codes as they are.
static const named k_aResults[] = {
    {"EPERM", -EPERM, NULL},
    {"ENOENT", -ENOENT, NULL},
    {"EIO", -EIO, NULL},
    {"EAGAIN", -EAGAIN, NULL},
    {"ENOMEM", -ENOMEM, NULL},
    {"EACCES", -EACCES, NULL},
    {"EEXIST", -EEXIST, NULL},
    {"ENODEV", -ENODEV, NULL},
    {"EINVAL", -EINVAL, NULL},
    {"EFBIG", -EFBIG, NULL},
    {"ENOSPC", -ENOSPC, NULL},
    {"EROFS", -EROFS, NULL},
    {"ENAMETOOLONG", -ENAMETOOLONG, NULL},
    {"ENOLCK", -ENOLCK, NULL},
    {"EOVERFLOW", -EOVERFLOW, NULL},
    {"EOPNOTSUPP", -EOPNOTSUPP, NULL},
    {"ETIMEDOUT", -ETIMEDOUT, NULL},
    {"NO_GLOBAL_SECTION", ERR_NO_GLOBAL_SECTION, NULL},
    {"NOT_IN_SHARE", ERR_NO_SHARE, NULL},
};

static const named k_aTranscode[] = {{"AUDIO", UPNP_TRANSCODE_AUDIO, NULL}, {"PHOTO", UPNP_TRANSCODE_PHOTO, NULL}};

static const named k_aStatus[] = {{"RUNNING", UPNP_SERVER_RUNNING, NULL},
                                  {"STOPPED", UPNP_SERVER_STOPPED, NULL},
                                  {"UNAVAILABLE", UPNP_SERVER_IF_UNAVAILABLE, NULL}};

// Nothing is escaped: name and the row names must be valid JavaScript identifiers, and comment and
// the notes must each fit on one line, or the rest would be read as code.
static void put_table(const char *comment, const char *name, const named *table, size_t n)
{
    printf("\n// %s\nexport const %s = Object.freeze({\n", comment, name);
    for (size_t i = 0; i < n; i++) {
        printf("  %s: %ld,", table[i].name, table[i].value);
        // The note follows the comma, since "//" would swallow anything after it on the line.
        if (table[i].note) printf(" // %s", table[i].note);
        putchar('\n');
    }
    puts("});");
}

// The row count comes from sizeof, so table must be the array itself; a pointer would give a wrong
// count.
#define TABLE(comment, name, table) put_table(comment, name, table, sizeof table / sizeof *table)

int main(void)
{
    puts("// Generated at build time from the programs' own constants (reply.h,\n"
         "// kelvara.h) by cgi/pagecodes.cpp: the app's reply codes, the library\n"
         "// results a 5401 reply carries, and the settings' bits, for the page and\n"
         "// its tests.");
    TABLE("Reply codes.", "REPLY", k_aReplies);
    TABLE("Library results (negative errno, or the app's own codes).", "LIB", k_aResults);
    TABLE("The transcoding bits of the \"transcode\" setting.", "TRANSCODE", k_aTranscode);
    // MEDIA_ALL is joined when the page loads, giving "audio,video,photo", so it follows the
    // list's order.
    puts("\n// Kinds of media, as the NAS writes them.\n"
         "export const MEDIA_KINDS = Object.freeze(['audio', 'video', 'photo']);\n"
         "export const MEDIA_ALL = MEDIA_KINDS.join(',');");
    TABLE("The server view's status numbers.", "STATUS", k_aStatus);
    return ferror(stdout) ? 1 : 0;
}
