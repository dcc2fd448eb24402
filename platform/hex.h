/* hex.h - the one hexadecimal encoder and decoder of the tree. */
#ifndef NASPLAT_HEX_H
#define NASPLAT_HEX_H

#include <stddef.h>

/* Writes the n bytes as 2n lower-case hex digits, high nibble first, and a
 * terminating NUL into out (2n + 1 bytes). */
void Hex_Encode(const unsigned char *bytes, size_t n, char *out);

/* The value (0 to 15) of one hex digit of either case, or -1. */
int Hex_Digit_Value(char c);

#endif
