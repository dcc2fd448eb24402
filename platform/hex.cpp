/* hex.cpp - the one hexadecimal encoder and decoder of the tree. */
#include "hex.h"

void Hex_Encode(const unsigned char *bytes, size_t n, char *out)
{
    static const char k_szDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        // The byte 0xab gives 'a' at 2 * i and 'b' right behind it.
        out[2 * i] = k_szDigits[bytes[i] >> 4];
        out[2 * i + 1] = k_szDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

int Hex_Digit_Value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // 'c' gives 'c' - 'a' + 10 = 12; the next branch gives 'C' the same.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
