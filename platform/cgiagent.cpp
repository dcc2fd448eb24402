/* cgiagent.cpp - CGI parameters, the JSON header and the session check. */
#include "cgiagent.h"
#include "session.h"
#include "hex.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

/* Percent-decodes [b, e) into out (which has room for e - b + 1 bytes);
 * returns the decoded length.  A NUL byte (%00) ends the text as C sees
 * it: the caller compares the lengths to tell. */
static size_t url_decode(const char *b, const char *e, char *out)
{
    char *o = out;
    while (b < e) {
        // An escape counts only if both digits lie before e: %2B becomes 2 * 16 + 11 = 43, a plus
        // sign, while a cut "%4" is copied as it stands. The output is never longer than the
        // input.
        if (*b == '+') {
            *o++ = ' ';
            b++;
        } else if (*b == '%' && e - b >= 3 && Hex_Digit_Value(b[1]) >= 0 && Hex_Digit_Value(b[2]) >= 0) {
            *o++ = (char)(Hex_Digit_Value(b[1]) * 16 + Hex_Digit_Value(b[2]));
            b += 3;
        } else {
            *o++ = *b++;
        }
    }
    *o = '\0';
    return (size_t)(o - out);
}

O_CGI_AGENT::O_CGI_AGENT() : m_pParams(NULL), m_ppTail(&m_pParams), m_bNulSeen(false)
{
    // The blank line ends the headers, so the agent must be constructed before anything else is
    // printed. Without GATEWAY_INTERFACE no header is written.
    if (getenv("GATEWAY_INTERFACE")) {
        fputs("Content-Type: application/json\r\n\r\n", stdout);
    }
    const char *query = getenv("QUERY_STRING");
    if (query) Parse_Form(query, strlen(query));

    const char *method = getenv("REQUEST_METHOD");
    const char *type = getenv("CONTENT_TYPE");
    const char *length = getenv("CONTENT_LENGTH");
    // A refusal from here on leaves just the query's parameters. A body is parsed after them into
    // the same list, so for a name sent in both, the query's value is found.
    if (!method || strcmp(method, "POST") != 0 || !type || !length) return;
    // 33 is the length of the literal, so a suffix such as "; charset=UTF-8" is accepted.
    if (strncasecmp(type, "application/x-www-form-urlencoded", 33) != 0) return;
    char *end;
    unsigned long n = strtoul(length, &end, 10);
    if (*end || end == length || n == 0 || n > CGI_MAX_POST_BODY) return;
    char *body = (char *)malloc(n + 1);
    if (!body) return;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(STDIN_FILENO, body + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    /* a body cut short (or unreadable) is no body at all: a part of it
       could store a part of what was sent */
    if (got == n) Parse_Form(body, got);
    free(body);
}

O_CGI_AGENT::~O_CGI_AGENT()
{
    while (m_pParams) {
        _T_CGI_PARAM_ *next = m_pParams->next;
        free(m_pParams);
        m_pParams = next;
    }
}

void O_CGI_AGENT::Parse_Form(const char *text, unsigned long length)
{
    const char *p = text, *end = text + length;
    while (p < end) {
        const char *amp = (const char *)memchr(p, '&', (size_t)(end - p));
        const char *fe = amp ? amp : end;
        const char *eq = (const char *)memchr(p, '=', (size_t)(fe - p));
        const char *ne = eq ? eq : fe;
        const char *vb = eq ? eq + 1 : fe;
        // "a=1&b&=x" gives a with "1" and b with an empty value; the nameless piece is dropped.
        if (ne > p) {
            size_t nlen = (size_t)(ne - p), vlen = (size_t)(fe - vb);
            // Node, name and value share one block, so one free releases them; the 2 is for the
            // NULs. Decoding only shortens, so the undecoded lengths are enough.
            _T_CGI_PARAM_ *node = (_T_CGI_PARAM_ *)malloc(sizeof *node + nlen + vlen + 2);
            if (!node) return;
            size_t name_len = url_decode(p, ne, node->name);
            node->value = node->name + nlen + 1;
            size_t value_len = url_decode(vb, fe, node->value);
            /* a NUL inside would cut the text short: such a request is refused whole */
            if (name_len != strlen(node->name) || value_len != strlen(node->value)) m_bNulSeen = true;
            node->next = NULL;
            *m_ppTail = node;
            m_ppTail = &node->next;
        }
        p = amp ? amp + 1 : end;
    }
}

bool O_CGI_AGENT::Has_Nul_Param() const
{
    return m_bNulSeen;
}

// The text belongs to the agent and dies with it. The first of equal names wins; NULL means
// absent, an empty text means sent empty.
const char *O_CGI_AGENT::Get_Param(const char *name)
{
    if (!name) return NULL;
    for (_T_CGI_PARAM_ *p = m_pParams; p; p = p->next)
        if (strcmp(p->name, name) == 0) return p->value;
    return NULL;
}

int O_CGI_AGENT::Get_Integer_Param(const char *name, int &value)
{
    const char *text = Get_Param(name);
    if (!text) return -ENOENT;
    const char *p = text;
    if (*p == '+' || *p == '-') p++;
    if (!*p) return -EINVAL;
    for (const char *q = p; *q; q++)
        if (*q < '0' || *q > '9') return -EINVAL;
    // The digits are checked above because strtoll would accept leading blanks and trailing text.
    // 2147483648 is refused, not wrapped, and a failure leaves value as it was.
    errno = 0;
    long long v = strtoll(text, NULL, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -EINVAL;
    value = (int)v;
    return 0;
}

/* The value of cookie name in the Cookie header, copied into out. */
static bool find_cookie(const char *header, const char *name, char *out, size_t size)
{
    size_t n = strlen(name);
    for (const char *p = header; p && *p;) {
        while (*p == ' ' || *p == ';') p++;
        const char *e = strchr(p, ';');
        size_t len = e ? (size_t)(e - p) : strlen(p);
        // The '=' test keeps nas_sid from matching a cookie named nas_sid2. A value too long for
        // out ends the search as not found; later cookies of that name are not tried.
        if (len > n && strncmp(p, name, n) == 0 && p[n] == '=') {
            size_t vlen = len - n - 1;
            while (vlen > 0 && p[n + 1 + vlen - 1] == ' ') vlen--;
            if (vlen >= size) return false;
            memcpy(out, p + n + 1, vlen);
            out[vlen] = '\0';
            return true;
        }
        p = e;
    }
    return false;
}

int O_APP_CGI_AGENT::Revive_Session(int mode, const char *app)
{
    if (mode != 0 || !app) return -EACCES;
    char token[NAS_SESSION_TOKEN_LEN + 1];
    if (!find_cookie(getenv("HTTP_COOKIE"), "nas_sid", token, sizeof token)) return -ENOKEY;
    int rc = Check_Web_Session(token, app);
    // Only an expired session is told apart; other failures of the check become -EACCES.
    return rc == 0 || rc == -EKEYEXPIRED ? rc : -EACCES;
}
