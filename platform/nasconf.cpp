/* nasconf.cpp - parser, writer and lookups of sectioned key/value files. */
#include "nasconf.h"
#include "paths.h"
#include "hex.h"
#include "fileio.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

/* ---- escaping -------------------------------------------------------- */

enum esc_kind { ESC_SECTION, ESC_KEY, ESC_VALUE };

static void append_hex(std::string &out, unsigned char c)
{
    char digits[3];
    Hex_Encode(&c, 1, digits);
    out += "\\x";
    out += digits;
}

/* A byte that needs no escape away from the start and end of the text. */
static bool plain_inside(unsigned char c, esc_kind kind)
{
    return c >= 0x20 && c != 0x7f && c != '\\' && !(kind == ESC_KEY && c == '=') && !(kind == ESC_SECTION && c == ']');
}

static void append_escaped(std::string &out, const char *text, esc_kind kind)
{
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (i > 0 && i + 1 < n && plain_inside(c, kind)) {
            size_t j = i + 1;
            while (j + 1 < n && plain_inside((unsigned char)text[j], kind)) j++;
            out.append(text + i, j - i); /* the run, up to the last byte */
            i = j - 1;
            continue;
        }
        bool edge = (i == 0 || i + 1 == n);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) append_hex(out, c);
        else if (c == ' ' && edge) append_hex(out, c);
        else if (kind == ESC_KEY && (c == '=' || (i == 0 && (c == '[' || c == '#' || c == ';')))) append_hex(out, c);
        else if (kind == ESC_SECTION && c == ']') append_hex(out, c);
        else out += (char)c;
    }
}

/* Decodes the escapes of [b, e) into out (room for e - b + 1 bytes). */
static void unescape_into(char *out, const char *b, const char *e)
{
    char *o = out;
    while (b < e) {
        const char *slash = (const char *)memchr(b, '\\', (size_t)(e - b));
        const char *run_end = slash ? slash : e;
        memcpy(o, b, (size_t)(run_end - b));
        o += run_end - b;
        b = run_end;
        if (b == e) break;
        if (b + 1 == e) {
            *o++ = *b++;
            break;
        }
        char c = b[1];
        b += 2;
        switch (c) {
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'x':
            if (e - b >= 2 && Hex_Digit_Value(b[0]) >= 0 && Hex_Digit_Value(b[1]) >= 0 &&
                (Hex_Digit_Value(b[0]) | Hex_Digit_Value(b[1]))) {
                *o++ = (char)(Hex_Digit_Value(b[0]) * 16 + Hex_Digit_Value(b[1]));
                b += 2;
            } else {
                *o++ = 'x';
            }
            break;
        default: *o++ = c; break;
        }
    }
    *o = '\0';
}

/* Decodes the escapes of [b, e) into a new heap string. */
static char *unescape(const char *b, const char *e)
{
    char *out = (char *)malloc((size_t)(e - b) + 1);
    if (out) unescape_into(out, b, e);
    return out;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Is the character at p escaped, i.e. preceded by an odd run of '\'? */
static bool escaped_at(const char *start, const char *p)
{
    size_t n = 0;
    while (p > start && p[-1] == '\\') {
        p--;
        n++;
    }
    return n & 1;
}

// start is the beginning of the line, not of the range, so a backslash run is counted in full.
// Only the right end needs that test: a leading backslash is no blank and stops the left scan.
static void trim(const char *start, const char **b, const char **e)
{
    while (*b < *e && is_blank(**b)) (*b)++;
    while (*e > *b && is_blank((*e)[-1]) && !escaped_at(start, *e - 1)) (*e)--;
}

/* First unescaped occurrence of c in [b, e), or NULL. */
static const char *find_unescaped(const char *b, const char *e, char c)
{
    for (const char *p = b; p < e; p++) {
        if (*p == '\\') {
            p++;
            continue;
        }
        if (*p == c) return p;
    }
    return NULL;
}

/* ---- tree building --------------------------------------------------- */

static _T_STR_SECT_NODE_ *new_sect(const char *name, size_t len)
{
    _T_STR_SECT_NODE_ *s = (_T_STR_SECT_NODE_ *)calloc(1, sizeof *s + len + 1);
    if (s) memcpy(s->name, name, len);
    return s;
}

static _T_STR_PAIR_NODE_ *new_pair(const char *key, const char *value)
{
    size_t klen = strlen(key);
    _T_STR_PAIR_NODE_ *p = (_T_STR_PAIR_NODE_ *)calloc(1, sizeof *p + klen + 1);
    if (!p) return NULL;
    memcpy(p->key, key, klen);
    p->value = strdup(value ? value : "");
    if (!p->value) {
        free(p);
        return NULL;
    }
    return p;
}

void Release_Sect_List(_T_STR_SECT_NODE_ *tree)
{
    while (tree) {
        _T_STR_SECT_NODE_ *next = tree->next;
        _T_STR_PAIR_NODE_ *p = tree->pairs;
        while (p) {
            _T_STR_PAIR_NODE_ *pn = p->next;
            free(p->value);
            free(p);
            p = pn;
        }
        free(tree);
        tree = next;
    }
}

/* The name of the section header [b, e) (trimmed, starting with '['),
 * still escaped, in [*nb, *ne); false for a header without its ']' or with
 * text after it. */
static bool header_name(const char *start, const char *b, const char *e, const char **nb, const char **ne)
{
    const char *close = find_unescaped(b + 1, e, ']');
    if (!close) return false;
    for (const char *p = close + 1; p < e; p++)
        if (!is_blank(*p)) return false;
    *nb = b + 1;
    *ne = close;
    trim(start, nb, ne);
    return true;
}

/* Parses one line [b, e) into the tree; *cur is the section being filled
 * and *ptail its pair tail.  Returns 0 or -ENOMEM; bad lines are skipped. */
static int parse_line(const char *b, const char *e, _T_STR_SECT_NODE_ ***stail, _T_STR_SECT_NODE_ **cur,
                      _T_STR_PAIR_NODE_ ***ptail, int *count)
{
    const char *start = b;
    if (memchr(b, '\0', (size_t)(e - b))) return 0;
    if (e > b && e[-1] == '\r') e--;
    trim(start, &b, &e);
    if (b == e || *b == '#' || *b == ';') return 0;

    if (*b == '[') {
        const char *nb, *ne;
        if (!header_name(start, b, e, &nb, &ne)) return 0;
        char *name = unescape(nb, ne);
        if (!name) return -ENOMEM;
        _T_STR_SECT_NODE_ *s = new_sect(name, strlen(name));
        free(name);
        if (!s) return -ENOMEM;
        **stail = s;
        *stail = &s->next;
        *cur = s;
        *ptail = &s->pairs;
        (*count)++;
        return 0;
    }

    if (!*cur) return 0;
    const char *eq = find_unescaped(b, e, '=');
    if (!eq) return 0;
    const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
    trim(start, &kb, &ke);
    trim(start, &vb, &ve);
    /* decoded straight into the node (the key inline) and its value */
    _T_STR_PAIR_NODE_ *p = (_T_STR_PAIR_NODE_ *)malloc(sizeof *p + (size_t)(ke - kb) + 1);
    char *value = p ? unescape(vb, ve) : NULL;
    if (!value) {
        free(p);
        return -ENOMEM;
    }
    p->next = NULL;
    p->value = value;
    unescape_into(p->key, kb, ke);
    **ptail = p;
    *ptail = &p->next;
    return 0;
}

/* Parses the text into *tree (the count of sections read). */
static int parse_text(const char *data, size_t len, _T_STR_SECT_NODE_ **tree)
{
    _T_STR_SECT_NODE_ *head = NULL, **stail = &head, *cur = NULL;
    _T_STR_PAIR_NODE_ **ptail = NULL;
    int count = 0, rc = 0;
    const char *p = data, *end = data + len;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *le = nl ? nl : end;
        rc = parse_line(p, le, &stail, &cur, &ptail, &count);
        if (rc < 0) break;
        p = nl ? nl + 1 : end;
    }
    if (rc < 0) {
        Release_Sect_List(head);
        return rc;
    }
    *tree = head;
    return count;
}

int Read_Conf_File(const char *path, _T_STR_SECT_NODE_ **tree)
{
    if (tree) *tree = NULL;
    if (!path || !tree) return -EINVAL;
    char *data;
    size_t len;
    int rc = Read_Whole_File(path, NASCONF_MAX_FILE, &data, &len);
    if (rc < 0) return rc;
    rc = parse_text(data, len, tree);
    free(data);
    return rc;
}

// Writes straight to path, truncating it first; Replace_Conf_File is the one that goes through a
// copy. A null tree gives an empty file. Comments and skipped lines are not in the tree and so do
// not reappear.
int Write_Conf_File(const char *path, const _T_STR_SECT_NODE_ *tree)
{
    if (!path) return -EINVAL;
    std::string out;
    for (const _T_STR_SECT_NODE_ *s = tree; s; s = s->next) {
        if (s != tree) out += '\n';
        out += '[';
        append_escaped(out, s->name, ESC_SECTION);
        out += "]\n";
        for (const _T_STR_PAIR_NODE_ *p = s->pairs; p; p = p->next) {
            append_escaped(out, p->key, ESC_KEY);
            out += '=';
            append_escaped(out, p->value ? p->value : "", ESC_VALUE);
            out += '\n';
        }
    }
    return Write_Whole_File(path, out.data(), out.size(), 0600);
}

// Appends at the end without looking for a section of that name; callers that want names unique
// search with Find_Sect_Node first.
int Create_Sect_Node(_T_STR_SECT_NODE_ **link, const char *name)
{
    if (!link || !name) return -EINVAL;
    while (*link) link = &(*link)->next;
    _T_STR_SECT_NODE_ *s = new_sect(name, strlen(name));
    if (!s) return -ENOMEM;
    *link = s;
    return 0;
}

/* ---- lookups --------------------------------------------------------- */

_T_STR_SECT_NODE_ *Find_Sect_Node(_T_STR_SECT_NODE_ *tree, const char *section)
{
    if (!section) return NULL;
    for (; tree; tree = tree->next)
        if (strcmp(tree->name, section) == 0) return tree;
    return NULL;
}

static _T_STR_PAIR_NODE_ *find_pair(_T_STR_PAIR_NODE_ *pairs, const char *key)
{
    for (; pairs; pairs = pairs->next)
        if (strcmp(pairs->key, key) == 0) return pairs;
    return NULL;
}

int Get_Sect_String_Pointer(_T_STR_SECT_NODE_ *tree, const char *section, const char *key, const char **value)
{
    if (value) *value = NULL;
    if (!section || !key || !value) return -EINVAL;
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(tree, section);
    if (!s) return -ENOENT;
    return Get_Pair_String_Buffer(s->pairs, key, value);
}

int Get_Pair_String_Buffer(_T_STR_PAIR_NODE_ *pairs, const char *key, const char **value)
{
    if (value) *value = NULL;
    if (!key || !value) return -EINVAL;
    _T_STR_PAIR_NODE_ *p = find_pair(pairs, key);
    if (!p) return -ENOMSG;
    *value = p->value;
    return 0;
}

// *length is the buffer size on entry and the bytes used, with the NUL, on success: "LAN1" needs 5
// and sets 5. With less room, the buffer and *length stay as they were.
int Get_Pair_String_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, char *buffer, int *length)
{
    if (!key || !buffer || !length || *length <= 0) return -EINVAL;
    _T_STR_PAIR_NODE_ *p = find_pair(pairs, key);
    if (!p) return -ENOMSG;
    size_t n = strlen(p->value) + 1;
    if (n > (size_t)*length) return -EOVERFLOW;
    memcpy(buffer, p->value, n);
    *length = (int)n;
    return 0;
}

// Takes one decimal number with optional blanks around it: "12 " gives 12, "12x" and an empty text
// give -EINVAL, "3000000000" gives -ERANGE. *value is written only on success. errno is cleared
// first because strtoll does not reset it when it succeeds.
static int parse_int32(const char *text, int *value)
{
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text) return -EINVAL;
    while (is_blank(*end)) end++;
    if (*end) return -EINVAL;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -ERANGE;
    *value = (int)v;
    return 0;
}

int Get_Pair_Int32_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, int *value)
{
    if (!key || !value) return -EINVAL;
    _T_STR_PAIR_NODE_ *p = find_pair(pairs, key);
    if (!p) return -ENOMSG;
    return parse_int32(p->value, value);
}

int Get_Pair_Boolean_Value(_T_STR_PAIR_NODE_ *pairs, const char *key, int *value)
{
    if (!key || !value) return -EINVAL;
    _T_STR_PAIR_NODE_ *p = find_pair(pairs, key);
    if (!p) return -ENOMSG;
    static const char *const yes[] = {"1", "yes", "true", "on"};
    static const char *const no[] = {"0", "no", "false", "off"};
    for (int i = 0; i < 4; i++) {
        if (strcasecmp(p->value, yes[i]) == 0) {
            *value = 1;
            return 0;
        }
        if (strcasecmp(p->value, no[i]) == 0) {
            *value = 0;
            return 0;
        }
    }
    return -EINVAL;
}

// A null value removes the pair, and removing an absent one succeeds. link points at the pointer
// that leads to the match, or at the final null link, so the head of the list needs no case of its
// own and a new pair lands at the end.
int Set_Pair_String_Value(_T_STR_PAIR_NODE_ **pairs, const char *key, const char *value)
{
    if (!pairs || !key) return -EINVAL;
    _T_STR_PAIR_NODE_ **link = pairs;
    while (*link && strcmp((*link)->key, key) != 0) link = &(*link)->next;
    if (!value) {
        if (*link) {
            _T_STR_PAIR_NODE_ *gone = *link;
            *link = gone->next;
            free(gone->value);
            free(gone);
        }
        return 0;
    }
    if (*link) {
        // The copy is made before the old text is freed: a failure keeps the old value, and value
        // may even point into it.
        char *copy = strdup(value);
        if (!copy) return -ENOMEM;
        free((*link)->value);
        (*link)->value = copy;
        return 0;
    }
    _T_STR_PAIR_NODE_ *p = new_pair(key, value);
    if (!p) return -ENOMEM;
    *link = p;
    return 0;
}

int Set_Pair_Integer_Value(_T_STR_PAIR_NODE_ **pairs, const char *key, long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    return Set_Pair_String_Value(pairs, key, text);
}

/* ---- skimming lookups ------------------------------------------------ */

/* Is the trimmed, still escaped text [b, e) the plain text want?  Text
 * without a backslash reads as it is spelled; other text is decoded. */
static bool reads_as(const char *b, const char *e, const char *want)
{
    size_t n = (size_t)(e - b);
    if (!memchr(b, '\\', n)) return strlen(want) == n && memcmp(b, want, n) == 0;
    std::string decoded(n, '\0');
    unescape_into(&decoded[0], b, e);
    return strcmp(decoded.c_str(), want) == 0;
}

/* Where a lookup stands: before its section, inside the first section of
 * its name, or done (found, or that section ended without the key). */
enum skim_state { SKIM_BEFORE, SKIM_INSIDE, SKIM_DONE };

/* One line [b, e) of a skim: a section header moves the lookups on, a pair
 * inside a lookup's section is compared with its key (and its value
 * decoded when it is the one).  The same lines are skipped as parse_line
 * skips.  0, or -ENOMEM. */
static int skim_line(const char *b, const char *e, conf_lookup *lookups, skim_state *state, int n, int *open)
{
    const char *start = b;
    while (b < e && is_blank(*b)) b++;
    if (b == e || *b == '#' || *b == ';') return 0;
    bool header = *b == '[';
    int inside = 0;
    for (int i = 0; i < n; i++) inside += state[i] == SKIM_INSIDE;
    /* a pair no lookup's section holds: passed over */
    if (!header && !inside) return 0;
    if (memchr(start, '\0', (size_t)(e - start))) return 0;
    if (e > b && e[-1] == '\r') e--;
    trim(start, &b, &e);
    if (b == e) return 0;

    if (header) {
        const char *nb, *ne;
        if (!header_name(start, b, e, &nb, &ne)) return 0;
        for (int i = 0; i < n; i++) {
            if (state[i] == SKIM_INSIDE) {
                state[i] = SKIM_DONE; /* (only the first section of a name counts) */
                (*open)--;
            } else if (state[i] == SKIM_BEFORE && reads_as(nb, ne, lookups[i].section)) {
                state[i] = SKIM_INSIDE;
                lookups[i].rc = -ENOMSG;
            }
        }
        return 0;
    }

    /* the first '=' is the separator unless a backslash comes before it */
    const char *eq = (const char *)memchr(b, '=', (size_t)(e - b));
    if (!eq || memchr(b, '\\', (size_t)(eq - b))) eq = find_unescaped(b, e, '=');
    if (!eq) return 0;
    const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
    trim(start, &kb, &ke);
    for (int i = 0; i < n; i++) {
        if (state[i] != SKIM_INSIDE || !reads_as(kb, ke, lookups[i].key)) continue;
        trim(start, &vb, &ve);
        lookups[i].value = unescape(vb, ve);
        if (!lookups[i].value) return -ENOMEM;
        lookups[i].rc = 0;
        state[i] = SKIM_DONE;
        (*open)--;
    }
    return 0;
}

int Find_Conf_File_Values(const char *path, conf_lookup *lookups, int n)
{
    if (n < 0 || (n > 0 && !lookups)) return -EINVAL;
    for (int i = 0; i < n; i++) {
        lookups[i].value = NULL;
        lookups[i].rc = -ENOENT;
    }
    for (int i = 0; i < n; i++)
        if (!lookups[i].section || !lookups[i].key) return -EINVAL;
    if (!path) return -EINVAL;
    char *data;
    size_t len;
    int rc = Read_Whole_File(path, NASCONF_MAX_FILE, &data, &len);
    if (rc < 0) return rc;
    std::vector<skim_state> state((size_t)n, SKIM_BEFORE);
    int open = n;
    for (const char *p = data, *end = data + len; p < end && open > 0 && rc == 0;) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *le = nl ? nl : end;
        rc = skim_line(p, le, lookups, state.data(), n, &open);
        p = nl ? nl + 1 : end;
    }
    free(data);
    if (rc < 0) {
        for (int i = 0; i < n; i++) {
            free(lookups[i].value);
            lookups[i].value = NULL;
        }
    }
    return rc;
}

/* ---- one-value file access ------------------------------------------- */

/* One value, skimmed (read no further than the answer: a key near the top
 * of a long file costs what it costs in a short one): 0 with a heap copy
 * in *value, -ENOENT no such section, -ENOMSG no such key, or the read's
 * error. */
static int read_one(const char *path, const char *section, const char *key, char **value)
{
    *value = NULL;
    if (!path || !section || !key) return -EINVAL;
    conf_lookup one = {section, key, NULL, 0};
    int rc = Find_Conf_File_Values(path, &one, 1);
    if (rc < 0) return rc;
    *value = one.value;
    return one.rc;
}

int Get_Conf_File_String_Value(const char *path, const char *section, const char *key, int size, char *buffer)
{
    if (!buffer || size <= 0) return -EINVAL;
    char *v = NULL;
    int rc = read_one(path, section, key, &v);
    if (rc == 0) {
        size_t n = strlen(v);
        if (n >= (size_t)size) rc = -EOVERFLOW;
        else memcpy(buffer, v, n + 1);
    }
    free(v);
    return rc;
}

int Get_Conf_File_String_Value(const char *path, const char *section, const char *key, int *length, char **value)
{
    if (!value) return -EINVAL;
    int rc = read_one(path, section, key, value);
    if (rc == 0 && length) *length = (int)strlen(*value);
    return rc;
}

int Get_Conf_File_Integer_Value(const char *path, const char *section, const char *key, int *value)
{
    if (!value) return -EINVAL;
    char *v = NULL;
    int rc = read_one(path, section, key, &v);
    if (rc == 0) rc = parse_int32(v, value);
    free(v);
    return rc;
}

int Set_Conf_File_String_Value(const char *path, const char *section, const char *key, const char *value)
{
    if (!path || !section || !key) return -EINVAL;
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(path, &tree);
    if (rc < 0 && rc != -ENOENT) return rc;
    rc = 0;
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(tree, section);
    if (!s) {
        rc = Create_Sect_Node(&tree, section);
        s = Find_Sect_Node(tree, section);
    }
    if (rc == 0) rc = Set_Pair_String_Value(&s->pairs, key, value);
    if (rc == 0) {
        struct stat st;
        rc = Replace_Conf_File(path, tree, stat(path, &st) == 0 ? (st.st_mode & 07777) : 0600);
    }
    Release_Sect_List(tree);
    return rc;
}

// The copy sits beside path because rename works only within one file system. Until the rename,
// path keeps its old content, and a failure up to then removes the copy.
int Replace_Conf_File(const char *path, const _T_STR_SECT_NODE_ *tree, unsigned mode)
{
    if (!path) return -EINVAL;
    char tmp[PATH_MAX];
    int n = snprintf(tmp, sizeof tmp, "%s.tmp.%d", path, (int)getpid());
    if (n < 0 || (size_t)n >= sizeof tmp) return -ENAMETOOLONG;
    int rc = Write_Conf_File(tmp, tree);
    // chmod sets mode exactly, whatever the umask or the 0600 at creation left, and does so before
    // the rename, so the new file never appears under path with other bits.
    if (rc == 0 && chmod(tmp, (mode_t)mode) != 0) rc = -errno;
    if (rc == 0 && rename(tmp, path) != 0) rc = -errno;
    if (rc != 0) {
        unlink(tmp);
        return rc;
    }
    return Sync_Parent_Dir(path);
}

int Drop_Sect_Nodes(_T_STR_SECT_NODE_ **tree, bool (*drop)(const _T_STR_SECT_NODE_ *, const void *), const void *arg)
{
    int n = 0;
    for (_T_STR_SECT_NODE_ **link = tree; link && *link;) {
        if (drop(*link, arg)) {
            _T_STR_SECT_NODE_ *gone = *link;
            *link = gone->next;
            gone->next = NULL;
            Release_Sect_List(gone);
            n++;
        } else {
            link = &(*link)->next;
        }
    }
    return n;
}

/* ---- the NAS's own settings ------------------------------------------ */

int Read_Nas_Conf(_T_STR_SECT_NODE_ **tree)
{
    return Read_Conf_File(NAS_CONF_PATH, tree);
}

// Every call reads the file anew and parses it up to the wanted pair; for several settings, one
// tree from Read_Nas_Conf saves the repeats.
int Get_Nas_Conf_String(const char *section, const char *key, int size, char *buffer)
{
    return Get_Conf_File_String_Value(NAS_CONF_PATH, section, key, size, buffer);
}

int Get_Nas_Conf_Integer(const char *section, const char *key, int *value)
{
    return Get_Conf_File_Integer_Value(NAS_CONF_PATH, section, key, value);
}
