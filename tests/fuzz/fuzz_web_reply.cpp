/* The web-interface client's reading of the media server's replies: the
 * session members and the container lists, on any bytes. */
#include "kelvara.h"
#include "webclient.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string reply((const char *)data, size);
    char out[37];
    int rc = mt_reply_member(reply.c_str(), "sid", out, sizeof out);
    if (rc == 0 && strlen(out) >= sizeof out) abort();
    for (const char *title : {"PC Directory", "volume1", "Music", ""}) {
        int id = -1, persistent = -1;
        rc = mt_find_child_container(reply.c_str(), title, strlen(title), &id, &persistent);
        if (rc == 0 && id < 1) abort();
        if (rc != 0 && id != 0) abort();
    }
    return 0;
}
