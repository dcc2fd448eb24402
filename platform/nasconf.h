/*
 * nasconf.h - sectioned key/value configuration files.
 *
 * Text form (what Write_Conf_File produces and Read_Conf_File accepts):
 *
 *   [Section]
 *   key=value
 *
 * Reading:
 *  - Lines end at LF; one CR right before the LF is dropped, so files edited
 *    on other systems read the same.
 *  - Blanks (space, tab) at the start and end of a line, around a section
 *    name inside its brackets, and on both sides of the first '=' are
 *    ignored.
 *  - A line whose first non-blank character is '#' or ';' is a comment; so
 *    is an empty line.  Comments are not kept: a rewritten file loses them.
 *  - "[name]" starts a section.  Only blanks may follow the closing ']'.
 *  - Any other line is a pair; the key runs up to the first unescaped '='.
 *  - Escapes in names, keys and values: "\\" backslash, "\n" LF, "\r" CR,
 *    "\t" tab, "\xHH" the byte with that hex value; a backslash before any
 *    other character stands for that character.
 *  - Malformed lines are skipped, never fatal: a line without '=', a pair
 *    before the first section, a header without its ']' or with text after
 *    it, and any line holding a NUL byte.  Lines may be of any length.
 *  - A read fails only when the file cannot be opened or read (-errno), is
 *    larger than NASCONF_MAX_FILE (-EFBIG), or memory runs out (-ENOMEM).
 *
 * Writing escapes every byte that would otherwise be read differently
 * (backslash, control characters, '=' and a leading '[', '#' or ';' in keys,
 * ']' in section names, leading and trailing blanks), so any byte string
 * without NUL reads back exactly as written.
 *
 * Sections and keys keep file order.  Duplicates are kept; every lookup
 * takes the first match, compared whole and case-sensitively.
 */
#ifndef NASCONF_H
#define NASCONF_H

#include <stddef.h>

#define NASCONF_MAX_FILE (16 * 1024 * 1024)

/* One key/value pair; the key is stored inline behind the record. */
struct _T_STR_PAIR_NODE_ {
    _T_STR_PAIR_NODE_ *next;
    char *value; /* heap text, never NULL in a tree */
    char key[];
};

/* One section; its name is stored inline behind the record. */
struct _T_STR_SECT_NODE_ {
    _T_STR_SECT_NODE_ *next;
    _T_STR_PAIR_NODE_ *pairs;
    char name[];
};

/* Parses the file at path into a new tree stored through *tree (NULL for a
 * file without sections).  Returns the number of sections (0 or more), or a
 * negative errno; *tree is NULL on failure. */
int Read_Conf_File(const char *path, _T_STR_SECT_NODE_ **tree);

/* Writes every section and pair of tree to path (created with mode 0600,
 * or truncated), flushes it to disk and closes it.  0 or a negative errno. */
int Write_Conf_File(const char *path, const _T_STR_SECT_NODE_ *tree);

/* Frees a tree with all its pairs.  NULL does nothing. */
void Release_Sect_List(_T_STR_SECT_NODE_ *tree);

/* Appends a new empty section named name at the end of the chain that
 * starts at *link (at *link itself when it is NULL).  0, -EINVAL, -ENOMEM. */
int Create_Sect_Node(_T_STR_SECT_NODE_ **link, const char *name);

/* Finds the first section of that name.  NULL when there is none. */
_T_STR_SECT_NODE_ *Find_Sect_Node(_T_STR_SECT_NODE_ *tree, const char *section);

/* Looks key up in the first section named section.  0 with *value pointing
 * into the tree; -ENOENT without such a section; -ENOMSG without the key. */
int Get_Sect_String_Pointer(_T_STR_SECT_NODE_ *tree, const char *section, const char *key, const char **value);

/* 0 with *value pointing into the tree, -ENOMSG when key is absent,
 * -EINVAL for a NULL argument. */
int Get_Pair_String_Buffer(_T_STR_PAIR_NODE_ *pairs, const char *key, const char **value);

/* Copies the value into buffer.  *length in: room in buffer; out: bytes
 * stored, terminator included.  -ENOMSG absent, -EOVERFLOW no room (nothing
 * stored, *length unchanged). */
int Get_Pair_String_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, char *buffer, int *length);

/* Signed decimal 32-bit value: 0, -ENOMSG absent, -EINVAL not a number,
 * -ERANGE out of range.  *value is only set on success. */
int Get_Pair_Int32_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, int *value);

/* Reads "1", "yes", "true", "on" as 1 and "0", "no", "false", "off" as 0
 * (letter case ignored).  Anything else, or an absent key, leaves *value
 * untouched and returns -EINVAL or -ENOMSG. */
int Get_Pair_Boolean_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, int *value);

/* Replaces the value of key, or appends the pair at the section's end.
 * A NULL value removes the (first) pair of that key.  0, -EINVAL, -ENOMEM. */
int Set_Pair_String_Value(_T_STR_PAIR_NODE_ **pairs, const char *key, const char *value);

/* Stores value as decimal text, as Set_Pair_String_Value does. */
int Set_Pair_Integer_Value(_T_STR_PAIR_NODE_ **pairs, const char *key, long long value);

/* Copies one value of a file into buffer (size bytes, terminator included).
 * 0; a read error; -ENOENT/-ENOMSG not found; -EOVERFLOW no room. */
int Get_Conf_File_String_Value(const char *path, const char *section, const char *key, int size, char *buffer);

/* Hands out a heap copy of one value through *value (caller frees it) and
 * its length without terminator through *length when length is not NULL.
 * *value is left NULL on failure. */
int Get_Conf_File_String_Value(const char *path, const char *section, const char *key, int *length, char **value);

/* One value for Find_Conf_File_Values: the first key of the first
 * section named section.  value receives a heap copy (the caller frees it),
 * or stays NULL when the file has no such value; rc says which: 0 found,
 * -ENOENT no section of that name, -ENOMSG not in it. */
struct conf_lookup {
    const char *section, *key;
    char *value;
    int rc;
};

/* Looks the n values of lookups up in one pass over the file, answering as
 * a lookup in the whole tree would.  Nothing but the values found is
 * decoded or allocated: the lines passed over only have their key compared,
 * so a value among many costs little more than reading the file.  0 (each
 * value found or NULL), a read error or -ENOMEM (every value NULL). */
int Find_Conf_File_Values(const char *path, conf_lookup *lookups, int n);

/* One signed 32-bit decimal value of a file. */
int Get_Conf_File_Integer_Value(const char *path, const char *section, const char *key, int *value);

/* The NAS's own settings (interfaces, host name, ports, shares), read only
 * through these: the whole file as Read_Conf_File reads it, one value as
 * Get_Conf_File_String_Value copies it, or one number. */
int Read_Nas_Conf(_T_STR_SECT_NODE_ **tree);
int Get_Nas_Conf_String(const char *section, const char *key, int size, char *buffer);
int Get_Nas_Conf_Integer(const char *section, const char *key, int *value);

/* Replaces the file at path by tree: written whole to "<path>.tmp.<pid>"
 * with the given mode, flushed, renamed over path; the directory is then
 * synced.  The copy is removed when a step fails.  0 or a negative errno. */
int Replace_Conf_File(const char *path, const _T_STR_SECT_NODE_ *tree, unsigned mode);

/* Unlinks and frees every section for which drop(section, arg) is true.
 * Returns how many were dropped. */
int Drop_Sect_Nodes(_T_STR_SECT_NODE_ **tree, bool (*drop)(const _T_STR_SECT_NODE_ *, const void *), const void *arg);

/* Rewrites one key of a file, creating the section or the file when
 * missing.  The file is replaced atomically: a full copy is written to a
 * temporary name beside it, flushed, and renamed over it; the directory is
 * then synced.  The file keeps its mode.  0 or a negative errno. */
int Set_Conf_File_String_Value(const char *path, const char *section, const char *key, const char *value);

#endif
