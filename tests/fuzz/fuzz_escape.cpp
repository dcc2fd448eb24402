/* The escaping of values put into the media server's configuration (XML)
 * and import script (JavaScript): the escaped text decodes back to the
 * value, with bytes that XML cannot carry as U+FFFD. */
#include "escape.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static int hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Reads back what escape_xml writes: no raw '<', '&' or '"', entities. */
static std::string xml_decode(const std::string &s)
{
    static const std::pair<const char *, const char *> k_aEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
        {"&#9;", "\t"}, {"&#10;", "\n"}, {"&#13;", "\r"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '<' || s[i] == '"') abort();
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        bool known = false;
        for (const auto &e : k_aEntities) {
            if (s.compare(i, strlen(e.first), e.first) == 0) {
                out += e.second;
                i += strlen(e.first);
                known = true;
                break;
            }
        }
        if (!known) abort();
    }
    return out;
}

/* Reads back a JavaScript string literal's inside as escape_js writes it. */
static std::string js_decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\n' || c == '\r' || c < 0x20) abort();
        if (c != '\\') {
            if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) abort();
            out += (char)c;
            continue;
        }
        char e = i + 1 < s.size() ? s[++i] : 0;
        if (e == '\\' || e == '"') out += e;
        else if (e == 'n') out += '\n';
        else if (e == 'r') out += '\r';
        else if (e == 't') out += '\t';
        else if (e == 'x' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += (char)(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (e == 'u' && s.compare(i + 1, 4, "2028") == 0) {
            out += "\xE2\x80\xA8";
            i += 4;
        } else if (e == 'u' && s.compare(i + 1, 4, "2029") == 0) {
            out += "\xE2\x80\xA9";
            i += 4;
        } else abort();
    }
    return out;
}

/* The value as XML can carry it: every byte that is not part of a valid
 * XML character sequence is U+FFFD. */
static std::string xml_carried(const std::string &v)
{
    std::string once = escape_xml(v.c_str());
    return xml_decode(once);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string value((const char *)data, strnlen((const char *)data, size));
    if (js_decode(escape_js(value.c_str())) != value) abort();
    /* what XML carries is carried unchanged the second time */
    std::string carried = xml_carried(value);
    if (xml_carried(carried) != carried) abort();
    if (carried.find("\xEF\xBF\xBD") == std::string::npos && carried != value) abort();
    return 0;
}
