/* utf8.cpp - UTF-8 checks of request text and of reply text. */
#include "utf8.h"

static const char k_szReplacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

size_t Utf8_Sequence_Length(const unsigned char *p)
{
    unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

bool Is_Utf8(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; p && *p;) {
        size_t n = Utf8_Sequence_Length(p);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

size_t Put_Utf8_Char(const unsigned char *p, FILE *out)
{
    size_t n = Utf8_Sequence_Length(p);
    if (n == 0) {
        fputs(k_szReplacement, out);
        return 1;
    }
    fwrite(p, 1, n, out);
    return n;
}

void Put_Utf8(const char *text, FILE *out)
{
    /* well-formed runs go out whole; only a stray byte is replaced */
    const unsigned char *run = (const unsigned char *)text, *p = run;
    while (p && *p) {
        size_t n = *p < 0x80 ? 1 : Utf8_Sequence_Length(p);
        if (n) {
            p += n;
            continue;
        }
        fwrite(run, 1, (size_t)(p - run), out);
        fputs(k_szReplacement, out);
        run = ++p;
    }
    if (p) fwrite(run, 1, (size_t)(p - run), out);
}
