/* escape.cpp - XML and JavaScript escaping of inserted values. */
#include "escape.h"
#include "hex.h"
#include "utf8dec.h"

static const char k_szReplacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

/* Length of the valid UTF-8 sequence at p that XML 1.0 allows, or 0. */
static size_t xml_char_len(const unsigned char *p)
{
    unsigned cp;
    size_t n = Utf8_Decode(p, &cp);
    if (n == 1 && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

std::string Escape_Xml(const char *text)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    while (*p) {
        size_t n = xml_char_len(p);
        if (n == 0) {
            out += k_szReplacement;
            p++;
            continue;
        }
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append((const char *)p, (size_t)n);
        }
        p += n;
    }
    return out;
}

std::string Escape_Js(const char *text)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (*p < 0x20 || *p == 0x7F) {
                char digits[3];
                Hex_Encode(p, 1, digits);
                out += "\\x";
                out += digits;
            } else if (p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
                out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                p += 2;
            } else {
                out += (char)*p;
            }
        }
    }
    return out;
}
