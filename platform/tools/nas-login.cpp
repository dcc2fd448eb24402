/* nas-login - the NAS web interface's login step, run as a CGI program.
 *
 * A POST with the form fields "key" (a session token, as nas-session
 * prints it or a login link carries it) and optionally "app" (default
 * "kelvara") sets the session cookie "nas_sid" when the token names an
 * unexpired session granting app.  The cookie is set by the server, HttpOnly
 * and SameSite=Strict, so that no script of any page can read it and no
 * other site's request carries it.  Replies with one line of JSON. */
#include "cgiprivs.h"
#include "session.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#define LOGIN_BODY_MAX 1024

/* The value of field name in a urlencoded body of hex tokens and plain
 * words (no decoding needed; anything else is no value). */
static std::string field(const std::string &body, const char *name)
{
    std::string key = std::string(name) + "=";
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        if (body.compare(at, key.size(), key) == 0) {
            std::string value = body.substr(at + key.size(), end - at - key.size());
            for (char c : value)
                if (!isalnum((unsigned char)c) && c != '_' && c != '-') return "";
            return value;
        }
        at = end + 1;
    }
    return "";
}

static std::string read_body(void)
{
    const char *method = getenv("REQUEST_METHOD");
    const char *length = getenv("CONTENT_LENGTH");
    if (!method || strcmp(method, "POST") != 0 || !length) return "";
    char *end;
    unsigned long n = strtoul(length, &end, 10);
    if (*end || end == length || n == 0 || n > LOGIN_BODY_MAX) return "";
    std::string body(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(STDIN_FILENO, &body[got], n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return "";
        got += (size_t)r;
    }
    return body;
}

int main(void)
{
    /* set-user-ID root for the web server: the session store is root's */
    if (Take_Cgi_Privileges() != 0) {
        printf("Status: 500 Internal Server Error\r\nContent-Type: application/json\r\n\r\n{ \"success\": false }\n");
        return 1;
    }
    std::string body = read_body();
    std::string key = field(body, "key"), app = field(body, "app");
    if (app.empty()) app = "kelvara";
    if (key.size() == NAS_SESSION_TOKEN_LEN && Check_Web_Session(key.c_str(), app.c_str()) == 0) {
        printf("Set-Cookie: nas_sid=%s; Path=/; HttpOnly; SameSite=Strict\r\n"
               "Cache-Control: no-store\r\nContent-Type: application/json\r\n\r\n"
               "{ \"success\": true }\n",
               key.c_str());
        return 0;
    }
    printf("Cache-Control: no-store\r\nContent-Type: application/json\r\n\r\n{ \"success\": false }\n");
    return 0;
}
