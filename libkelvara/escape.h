/* escape.h - inserting text as data into the generated files. */
#ifndef KELVARA_ESCAPE_H
#define KELVARA_ESCAPE_H

#include <string>

/* Appends text to out for an XML attribute value or element content: '&',
 * '<', '>' and '"' as entities, tab, LF and CR as character references,
 * and whatever XML 1.0 cannot carry (other control characters, bytes that
 * are not valid UTF-8, U+FFFE, U+FFFF) as U+FFFD. */
void escape_append_xml(std::string &out, const char *text);

/* Appends text to out for the inside of a JavaScript double-quoted string
 * literal: backslash and double quote escaped, line breaks (LF, CR,
 * U+2028, U+2029) and other control characters as escape sequences. */
void escape_append_js(std::string &out, const char *text);

/* The same, as a string of its own (for single values). */
std::string escape_xml(const char *text);
std::string escape_js(const char *text);

#endif
