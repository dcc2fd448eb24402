/* session.cpp - web sessions, stored by the digest of their token. */
#include "session.h"
#include "nasconf.h"
#include "hostsvc.h"
#include "fileio.h"
#include "paths.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void to_hex(const unsigned char *bytes, size_t n, char *out)
{
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

static bool valid_token(const char *token)
{
    if (!token || strlen(token) != NAS_SESSION_TOKEN_LEN) return false;
    for (const char *p = token; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

/* The store's name for a token: its SHA-256 digest in hex. */
static int token_digest(const char *token, char out[65])
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (EVP_Digest(token, strlen(token), md, &mdlen, EVP_sha256(), NULL) != 1 || mdlen != 32)
        return -EIO;
    to_hex(md, mdlen, out);
    return 0;
}

static bool grants(const char *apps, const char *app)
{
    size_t n = strlen(app);
    for (const char *p = apps; *p;) {
        const char *e = strchr(p, ',');
        size_t len = e ? (size_t)(e - p) : strlen(p);
        if ((len == 1 && *p == '*') || (len == n && strncmp(p, app, n) == 0)) return true;
        if (!e) break;
        p = e + 1;
    }
    return false;
}

static long expiry(_T_STR_SECT_NODE_ *s)
{
    const char *v;
    if (Get_Pair_String_Buffer(s->pairs, "Expires", &v) != 0) return 0;
    return strtol(v, NULL, 10);
}

/* Rewrites the store under its lock: edit() changes the tree in memory. */
static int update_store(int (*edit)(_T_STR_SECT_NODE_ **, void *), void *arg)
{
    int rc = Make_Dirs(NASPLAT_STATE_DIR, 0700);
    if (rc < 0) return rc;
    int lock = -1;
    rc = Get_File_Lock(NASPLAT_SESSION_FILE, 15000, &lock);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *tree = NULL;
    rc = Read_Conf_File(NASPLAT_SESSION_FILE, &tree);
    if (rc == -ENOENT) rc = 0;
    if (rc >= 0) rc = edit(&tree, arg);
    if (rc >= 0) {
        char tmp[PATH_MAX];
        snprintf(tmp, sizeof tmp, "%s.tmp.%d", NASPLAT_SESSION_FILE, (int)getpid());
        rc = Write_Conf_File(tmp, tree);
        if (rc == 0 && rename(tmp, NASPLAT_SESSION_FILE) != 0) rc = -errno;
        if (rc == 0) rc = Sync_Parent_Dir(NASPLAT_SESSION_FILE);
        else unlink(tmp);
    }
    Release_Sect_List(tree);
    Release_File_Lock(lock);
    return rc;
}

/* Unlinks every section for which drop() is true; returns how many. */
static int drop_sections(_T_STR_SECT_NODE_ **tree, bool (*drop)(_T_STR_SECT_NODE_ *, const void *),
                         const void *arg)
{
    int n = 0;
    for (_T_STR_SECT_NODE_ **link = tree; *link;) {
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

static bool is_expired(_T_STR_SECT_NODE_ *s, const void *now)
{
    return expiry(s) <= *(const long *)now;
}

static bool is_named(_T_STR_SECT_NODE_ *s, const void *name)
{
    return strcmp(s->name, (const char *)name) == 0;
}

struct new_session {
    const char *digest;
    const char *apps;
    long expires;
};

static int add_session(_T_STR_SECT_NODE_ **tree, void *arg)
{
    new_session *ns = (new_session *)arg;
    long now = (long)time(NULL);
    drop_sections(tree, is_expired, &now);
    int rc = Create_Sect_Node(tree, ns->digest);
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(*tree, ns->digest);
    if (rc == 0) rc = Set_Pair_String_Value(&s->pairs, "Apps", ns->apps);
    if (rc == 0) rc = Set_Pair_Integer_Value(&s->pairs, "Expires", ns->expires);
    return rc;
}

int Create_Web_Session(const char *apps, long ttl_seconds, char *token, size_t size)
{
    if (!apps || !*apps || ttl_seconds <= 0 || !token || size <= NAS_SESSION_TOKEN_LEN)
        return -EINVAL;
    unsigned char raw[NAS_SESSION_TOKEN_LEN / 2];
    if (RAND_bytes(raw, sizeof raw) != 1) return -EIO;
    char tok[NAS_SESSION_TOKEN_LEN + 1], digest[65];
    to_hex(raw, sizeof raw, tok);
    int rc = token_digest(tok, digest);
    if (rc < 0) return rc;
    new_session ns = {digest, apps, (long)time(NULL) + ttl_seconds};
    rc = update_store(add_session, &ns);
    if (rc < 0) return rc;
    memcpy(token, tok, sizeof tok);
    return 0;
}

int Check_Web_Session(const char *token, const char *app)
{
    if (!valid_token(token) || !app || !*app) return -EACCES;
    char digest[65];
    if (token_digest(token, digest) < 0) return -EACCES;
    _T_STR_SECT_NODE_ *tree = NULL;
    if (Read_Conf_File(NASPLAT_SESSION_FILE, &tree) < 0) return -EACCES;
    int rc = -EACCES;
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(tree, digest);
    const char *apps;
    if (s && expiry(s) > (long)time(NULL) && Get_Pair_String_Buffer(s->pairs, "Apps", &apps) == 0 &&
        grants(apps, app))
        rc = 0;
    Release_Sect_List(tree);
    return rc;
}

static int remove_session(_T_STR_SECT_NODE_ **tree, void *arg)
{
    return drop_sections(tree, is_named, arg) > 0 ? 0 : -ENOENT;
}

int Remove_Web_Session(const char *token)
{
    if (!valid_token(token)) return -ENOENT;
    char digest[65];
    int rc = token_digest(token, digest);
    if (rc < 0) return rc;
    return update_store(remove_session, digest);
}
