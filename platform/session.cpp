/* session.cpp - web sessions, stored by the digest of their token. */
#include "session.h"
#include "hex.h"
#include "nasconf.h"
#include "hostsvc.h"
#include "fileio.h"
#include "paths.h"
#include "statefile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static bool valid_token(const char *token)
{
    if (!token || strlen(token) != NAS_SESSION_TOKEN_LEN) return false;
    for (const char *p = token; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

/* The store's name for a token: its SHA-256 digest in hex.  The library
 * is asked for nothing but the digest: it reads no configuration file for
 * it and cleans nothing up at exit (the process ends right after). */
static int token_digest(const char *token, char out[65])
{
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, NULL) != 1)
        return -EIO;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (EVP_Digest(token, strlen(token), md, &mdlen, EVP_sha256(), NULL) != 1 || mdlen != 32)
        return -EIO;
    Hex_Encode(md, mdlen, out);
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

static long expiry(const _T_STR_SECT_NODE_ *s)
{
    const char *v;
    if (Get_Pair_String_Buffer(s->pairs, "Expires", &v) != 0) return 0;
    return strtol(v, NULL, 10);
}

static bool is_expired(const _T_STR_SECT_NODE_ *s, const void *now)
{
    return expiry(s) <= *(const long *)now;
}

static bool is_named(const _T_STR_SECT_NODE_ *s, const void *name)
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
    Drop_Sect_Nodes(tree, is_expired, &now);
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
    Hex_Encode(raw, sizeof raw, tok);
    int rc = token_digest(tok, digest);
    if (rc < 0) return rc;
    new_session ns = {digest, apps, (long)time(NULL) + ttl_seconds};
    rc = Edit_State_File(NASPLAT_SESSION_FILE, add_session, &ns);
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
    return Drop_Sect_Nodes(tree, is_named, arg) > 0 ? 0 : -ENOENT;
}

int Remove_Web_Session(const char *token)
{
    if (!valid_token(token)) return -ENOENT;
    char digest[65];
    int rc = token_digest(token, digest);
    if (rc < 0) return rc;
    return Edit_State_File(NASPLAT_SESSION_FILE, remove_session, digest);
}
