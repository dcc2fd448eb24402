/* mtstate_file.cpp - the writer of the media server's state file, and the
 * causes of a failing server.  The supervisor, which does not load the
 * library, is built with this file. */
#include "kelvara.h"
#include "boundary.h"
#include "fileio.h"
#include "mtstate.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

const char *const k_aszStateWords[STATE_COUNT] = {"stopped", "starting", "running", "failing", "waiting"};

const char *Mediatomb_State_Word(int state)
{
    return state >= 0 && state < STATE_COUNT ? k_aszStateWords[state] : "stopped";
}

/* Writes "<word> <pid>\n<detail>\n" whole under a temporary name and
 * renames it into place. */
int Set_Mediatomb_State(int state, int pid, const char *detail)
{
    return boundary_call([&]() -> int {
        if (state < 0 || state >= STATE_COUNT) return -EINVAL;
        char text[STATE_DETAIL_MAX + 64];
        std::string line = detail ? std::string(detail).substr(0, STATE_DETAIL_MAX) : "";
        for (char &c : line)
            if (c == '\n' || c == '\r') c = ' ';
        int len = snprintf(text, sizeof text, "%s %d\n%s\n", k_aszStateWords[state], pid, line.c_str());
        if (len < 0 || (size_t)len >= sizeof text) return -EOVERFLOW;
        return Replace_Whole_File(KELVARA_MT_STATE, text, (size_t)len, 0644);
    });
}

/* Signs of each cause in the daemon's (or the supervisor's) words, the
 * first that matches deciding: a full disk and a library another process
 * holds are no fault of the library, though the database names them. */
static const struct {
    const char *sign;
    const char *cause;
} k_aCauseSigns[] = {
    {MT_DISK_FULL_NOTE, "disk_full"},
    {"disk is full", "disk_full"},
    {"No space left on device", "disk_full"},
    {"locked", "unknown"},
    {"Could not bind to socket", "port"},
    {"Address already in use", "port"},
    {"Cannot assign requested address", "address"},
    {"Object not found", "library"},
    {"malformed", "library"},
    {"no such table", "library"},
    {"no such column", "library"},
    {"not a database", "library"},
    {"SQLITE3", "library"},
    {"sqlite3", "library"},
    {"Sqlite3", "library"},
    {"Permission denied", "permission"},
    {MT_USER_MISSING_NOTE, "permission"},
    {MT_USER_BARRED_NOTE, "permission"},
};

const char *Mediatomb_Failure_Cause(const char *detail)
{
    for (const auto &s : k_aCauseSigns)
        if (detail && strstr(detail, s.sign)) return s.cause;
    return "unknown";
}
