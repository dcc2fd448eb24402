/* escape.cpp - XML and JavaScript escaping of inserted values, straight
 * into the text being generated: runs that need nothing go in whole. */
#include "escape.h"
#include "hex.h"
#include "utf8dec.h"

// Both escapers copy each run of plain bytes with one append and rewrite only what stops the run.
// The XML side decodes UTF-8 and replaces what it cannot carry, while the JavaScript side works on
// bytes and does not check the encoding. A null text counts as empty.
static const char k_szReplacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

/* Length of the valid UTF-8 sequence at p that XML 1.0 allows, or 0. */
static size_t xml_char_len(const unsigned char *p)
{
    unsigned cp;
    size_t n = Utf8_Decode(p, &cp);
    // DEL (0x7F) is let through, as XML 1.0 allows it.
    if (n == 1 && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

static bool xml_plain(unsigned char c)
{
    // The terminating NUL is below 0x20, so it ends a run without a test of its own; bytes from
    // 0x80 stop it to be decoded.
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
}

void escape_append_xml(std::string &out, const char *text)
{
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    while (*p) {
        const unsigned char *run = p;
        while (xml_plain(*p)) p++;
        out.append((const char *)run, (size_t)(p - run));
        if (!*p) break;
        size_t n = xml_char_len(p);
        if (n == 0) {
            out += k_szReplacement;
            // Moves on by one byte only, so decoding resumes right after a bad one: 41 FF 42
            // becomes A, U+FFFD, B.
            p++;
            continue;
        }
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Written raw in an attribute value, these three would be turned into spaces by the XML
        // parser.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append((const char *)p, n);
        }
        p += n;
    }
}

static bool js_plain(const unsigned char *p)
{
    // 0xE2 stops the run because U+2028 and U+2029 begin with it (E2 80 A8 and E2 80 A9).
    return *p >= 0x20 && *p != 0x7F && *p != '\\' && *p != '"' && *p != 0xE2;
}

void escape_append_js(std::string &out, const char *text)
{
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    while (*p) {
        const unsigned char *run = p;
        while (*p && js_plain(p)) p++;
        out.append((const char *)run, (size_t)(p - run));
        if (!*p) break;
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
            } else if (p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
                // p[2] is read only after p[1] matched, so the test cannot run past the NUL. The
                // two bytes skipped here and the shared step below make up the three of the
                // sequence.
                out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                p += 2;
            } else {
                // Only the lead byte goes in here; for E2 82 AC the other two are plain and follow
                // with the next run.
                out += (char)*p; /* another character starting with 0xE2 */
            }
        }
        p++;
    }
}

std::string escape_xml(const char *text)
{
    std::string out;
    escape_append_xml(out, text);
    return out;
}

std::string escape_js(const char *text)
{
    std::string out;
    escape_append_js(out, text);
    return out;
}
