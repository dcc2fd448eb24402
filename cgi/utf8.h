/* utf8.h - UTF-8 checks of request text and of reply text. */
#ifndef KELVARA_CGI_UTF8_H
#define KELVARA_CGI_UTF8_H

#include <stddef.h>
#include <stdio.h>

/* The length (1 to 4) of the well-formed UTF-8 sequence at p, or 0 when
 * the bytes there are none (overlong forms and surrogates included). */
size_t Utf8_Sequence_Length(const unsigned char *p);

/* Writes the sequence at p (not at its end) to out, or U+FFFD when it is
 * not well-formed; returns how many bytes of p it stood for. */
size_t Put_Utf8_Char(const unsigned char *p, FILE *out);

/* Writes text to out with every byte that is not part of a well-formed
 * sequence replaced by U+FFFD. */
void Put_Utf8(const char *text, FILE *out);

#endif
