/* splitnames.h - how a long list of the media library is split into lists
 * of its titles' first letters ("Sa–Sx"): the supervisor splits it, the
 * library finds an item in it again. */
#ifndef KELVARA_SPLITNAMES_H
#define KELVARA_SPLITNAMES_H

#include <string>

/* Between the first and last letters of a split list's title. */
#define SPLIT_DASH "\u2013"

/* The first n characters of text (whole UTF-8 sequences). */
static inline std::string split_first_chars(const std::string &text, size_t n)
{
    size_t at = 0;
    for (size_t i = 0; i < n && at < text.size(); i++) {
        at++;
        while (at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80) at++;
    }
    return text.substr(0, at);
}

/* How many characters text has. */
static inline size_t split_chars(const std::string &text)
{
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

/* The prefix that groups a title at depth characters: ASCII letters in
 * one case. */
static inline std::string split_group(const std::string &title, size_t depth)
{
    std::string prefix = split_first_chars(title, depth);
    for (char &c : prefix)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return prefix;
}

/* Could the split list titled list hold an item titled title? */
static inline bool split_list_could_hold(const char *list, const char *title)
{
    std::string name = list, item = title;
    size_t dash = name.find(SPLIT_DASH);
    std::string from = dash == std::string::npos ? name : name.substr(0, dash);
    std::string to = dash == std::string::npos ? name : name.substr(dash + sizeof SPLIT_DASH - 1);
    /* (lists of one title's many items are numbered: "Track 01 2") */
    size_t space = from.rfind(' ');
    if (dash == std::string::npos && space != std::string::npos &&
        from.find_first_not_of("0123456789", space + 1) == std::string::npos)
        from = to = from.substr(0, space);
    from = split_group(from, split_chars(from));
    to = split_group(to, split_chars(to));
    std::string a = split_group(item, split_chars(from)), b = split_group(item, split_chars(to));
    return !from.empty() && a >= from && b <= to;
}

#endif
