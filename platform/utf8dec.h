/* utf8dec.h - the one UTF-8 decoder of the tree. */
#ifndef NASPLAT_UTF8DEC_H
#define NASPLAT_UTF8DEC_H

#include <stddef.h>

/* The length (1 to 4) of the well-formed UTF-8 sequence at p, with its code
 * point in *cp; 0 when the bytes there are none (a stray or missing
 * continuation byte, an overlong form, a surrogate, beyond U+10FFFF). */
size_t Utf8_Decode(const unsigned char *p, unsigned *cp);

/* True when text is well-formed UTF-8 throughout (NULL counts as empty). */
bool Is_Utf8(const char *text);

#endif
