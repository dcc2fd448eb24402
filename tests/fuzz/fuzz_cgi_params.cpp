/* The request agent's decoding of form parameters and of the session
 * cookie, on any query string, body and cookie. */
#include "cgiagent.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* the input is "<query>\n<cookie>" */
    std::string text((const char *)data, size);
    size_t nl = text.find('\n');
    std::string query = text.substr(0, nl), cookie = nl == std::string::npos ? "" : text.substr(nl + 1);
    query = query.substr(0, strnlen(query.c_str(), query.size()));
    cookie = cookie.substr(0, strnlen(cookie.c_str(), cookie.size()));
    setenv("QUERY_STRING", query.c_str(), 1);
    setenv("HTTP_COOKIE", cookie.c_str(), 1);
    O_APP_CGI_AGENT agent;
    for (const char *name : {"act", "name", "path", "overlap", "", "a"}) {
        const char *value = agent.Get_Param(name);
        if (value) (void)strlen(value);
        int n = 0;
        agent.Get_Integer_Param(name, n);
    }
    agent.Revive_Session(0, "kelvara");
    return 0;
}
