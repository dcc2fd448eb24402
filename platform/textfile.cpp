/* textfile.cpp - in-memory template text with placeholder replacement. */
#include "hostsvc.h"
#include "fileio.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Holds a template in one heap buffer that Attach() loads, Replace() edits in place and the
// destructor frees; Flush_Text_Cache() writes such a buffer out. Replace() relies on a NUL at
// text[length], which capacity counts and length does not.
O_TEXT_FILE::O_TEXT_FILE() : cache(NULL) {}

O_TEXT_FILE::~O_TEXT_FILE()
{
    if (cache) {
        free(cache->text);
        free(cache);
    }
}

int O_TEXT_FILE::Attach(const char *path, int flags, size_t size_hint)
{
    if (!path || flags != 0) return -EINVAL;
    char *data;
    size_t len;
    int rc = Read_Whole_File(path, 64 * 1024 * 1024, &data, &len);
    if (rc < 0) return rc;
    _T_TEXT_FILE_CACHE_ *c = (_T_TEXT_FILE_CACHE_ *)calloc(1, sizeof *c);
    char *grown = c ? (char *)realloc(data, len + size_hint + 1) : NULL;
    if (!grown) {
        free(data);
        free(c);
        return -ENOMEM;
    }
    c->text = grown;
    c->length = len;
    c->capacity = len + size_hint + 1;
    // The old text goes only now, so a failed Attach() leaves it usable.
    if (cache) {
        free(cache->text);
        free(cache);
    }
    cache = c;
    return 0;
}

// Replaces the first match only; looping until -ENOENT would not get there if text contains
// placeholder.
int O_TEXT_FILE::Replace(const char *placeholder, const char *text)
{
    if (!cache || !placeholder || !*placeholder || !text) return -EINVAL;
    char *at = strstr(cache->text, placeholder);
    if (!at) return -ENOENT;
    // Kept as an offset because realloc may move the text.
    size_t off = (size_t)(at - cache->text);
    size_t plen = strlen(placeholder), tlen = strlen(text);
    // Length 10, placeholder 4 and text 7 need 14 bytes, NUL included.
    size_t need = cache->length - plen + tlen + 1;
    if (need > cache->capacity) {
        size_t cap = cache->capacity * 2 > need ? cache->capacity * 2 : need;
        char *grown = (char *)realloc(cache->text, cap);
        if (!grown) return -ENOMEM;
        cache->text = grown;
        cache->capacity = cap;
    }
    char *p = cache->text + off;
    // The tail moves first, with its NUL (+ 1): a longer text copied before it would overwrite it.
    memmove(p + tlen, p + plen, cache->length - off - plen + 1);
    memcpy(p, text, tlen);
    cache->length = need - 1;
    return 0;
}

int Flush_Text_Cache(const char *path, const _T_TEXT_FILE_CACHE_ *cache)
{
    if (!path || !cache || !cache->text) return -EINVAL;
    return Write_Whole_File(path, cache->text, cache->length, 0600);
}
