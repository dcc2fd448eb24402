/* utf8.cpp - UTF-8 checks of request text and of reply text. */
#include "utf8.h"
#include "utf8dec.h"

static const char k_szReplacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

size_t Utf8_Sequence_Length(const unsigned char *p)
{
    unsigned cp;
    return Utf8_Decode(p, &cp);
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
