/* The request agent's decoding of form parameters and of the session
 * cookie, on any query string, body and cookie. */
#include "cgiagent.h"

#include <stdint.h>
#include <stdio.h>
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
    /* the same two buffers each run: setenv would keep every old value and
       grow without end over millions of runs */
    static char s_szQuery[1 << 16], s_szCookie[1 << 16];
    snprintf(s_szQuery, sizeof s_szQuery, "QUERY_STRING=%s", query.c_str());
    snprintf(s_szCookie, sizeof s_szCookie, "HTTP_COOKIE=%s", cookie.c_str());
    putenv(s_szQuery);
    putenv(s_szCookie);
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
