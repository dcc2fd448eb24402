/* cgiprivs.cpp - a set-user-ID CGI program becomes root wholly, with an
 * environment of the request's variables alone. */
#include "cgiprivs.h"

#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

#define CGI_PATH "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

/* The request's variables of CGI/1.1 (RFC 3875) and those web servers add;
 * HTTP_* (the request's header lines) are kept besides. */
static const char *const k_aszCgiVars[] = {
    "AUTH_TYPE",   "CONTENT_LENGTH",  "CONTENT_TYPE",   "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "HTTPS",
    "PATH_INFO",   "PATH_TRANSLATED", "QUERY_STRING",   "REDIRECT_STATUS", "REMOTE_ADDR",       "REMOTE_HOST",
    "REMOTE_PORT", "REMOTE_USER",     "REQUEST_METHOD", "REQUEST_SCHEME",  "REQUEST_URI",       "SCRIPT_FILENAME",
    "SCRIPT_NAME", "SERVER_ADDR",     "SERVER_NAME",    "SERVER_PORT",     "SERVER_PROTOCOL",   "SERVER_SOFTWARE"};

static bool is_request_var(const char *entry)
{
    const char *eq = strchr(entry, '=');
    if (!eq) return false;
    size_t len = (size_t)(eq - entry);
    /* (HTTP_PROXY is a request's "Proxy:" line: no tool may take it for
       its proxy) */
    if (strncmp(entry, "HTTP_", 5) == 0) return !(len == 10 && strncmp(entry, "HTTP_PROXY", 10) == 0);
    for (const char *name : k_aszCgiVars)
        if (strlen(name) == len && strncmp(entry, name, len) == 0) return true;
    return false;
}

int Take_Cgi_Privileges(void)
{
    if (geteuid() != 0 || getuid() == 0) return 0;
    if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) return -errno;
    std::vector<std::string> kept;
    for (char **e = environ; e && *e; e++)
        if (is_request_var(*e)) kept.emplace_back(*e);
    if (clearenv() != 0) return -ENOMEM;
    for (const std::string &entry : kept) {
        size_t eq = entry.find('=');
        if (setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1) != 0) return -errno;
    }
    if (setenv("PATH", CGI_PATH, 1) != 0) return -errno;
    return 0;
}
