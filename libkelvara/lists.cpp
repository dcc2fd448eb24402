/* lists.cpp - splitting the joined lists of paths and names. */
#include "lists.h"

#include <string.h>

std::vector<std::string> lists_split(const char *list, const char *sep)
{
    std::vector<std::string> parts;
    const size_t step = strlen(sep);
    for (const char *p = list; p && *p;) {
        const char *end = strstr(p, sep);
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 0) parts.emplace_back(p, len);
        p = end ? end + step : p + len;
    }
    return parts;
}
