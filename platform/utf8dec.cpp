/* utf8dec.cpp - the one UTF-8 decoder of the tree. */
#include "utf8dec.h"

// Takes the length and top bits of a sequence from its lead byte and six more bits from each
// continuation byte; Is_Utf8 walks a text by the returned lengths.
size_t Utf8_Decode(const unsigned char *p, unsigned *cp)
{
    unsigned c = p[0];
    *cp = c;
    if (c < 0x80) return 1;
    size_t n;
    unsigned v;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else return 0;
    for (size_t i = 1; i < n; i++) {
        // A NUL fails here too, so a sequence cut short by the string's end is not read past it.
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    // Leads C0 and C1 are already refused, so two-byte forms need no test; E0 80 AF gives 0x2F and
    // fails as overlong.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    *cp = v;
    return n;
}

bool Is_Utf8(const char *text)
{
    unsigned cp;
    for (const unsigned char *p = (const unsigned char *)text; p && *p;) {
        size_t n = Utf8_Decode(p, &cp);
        if (n == 0) return false;
        p += n;
    }
    return true;
}
