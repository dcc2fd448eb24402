/* mtstate_file.cpp - the writer of the media server's state file.  The
 * supervisor, which does not load the library, is built with this file. */
#include "kelvara.h"
#include "fileio.h"
#include "mtstate.h"

#include <errno.h>
#include <stdio.h>

#include <string>

const char *const k_aszStateWords[STATE_COUNT] = {"stopped", "starting", "running", "failing", "waiting"};

/* Writes "<word> <pid>\n<detail>\n" whole under a temporary name and
 * renames it into place. */
int Set_Mediatomb_State(int state, int pid, const char *detail)
{
    if (state < 0 || state >= STATE_COUNT) return -EINVAL;
    char text[STATE_DETAIL_MAX + 64];
    std::string line = detail ? std::string(detail).substr(0, STATE_DETAIL_MAX) : "";
    for (char &c : line)
        if (c == '\n' || c == '\r') c = ' ';
    int len = snprintf(text, sizeof text, "%s %d\n%s\n", k_aszStateWords[state], pid, line.c_str());
    if (len < 0 || (size_t)len >= sizeof text) return -EOVERFLOW;
    return Replace_Whole_File(KELVARA_MT_STATE, text, (size_t)len, 0644);
}
