/* session.cpp - web sessions, stored by the digest of their token. */
#include "session.h"
#include "hex.h"
#include "nasconf.h"
#include "hostsvc.h"
#include "fileio.h"
#include "paths.h"
#include "statefile.h"

/* the direct SHA-256 functions are marked deprecated, not withdrawn */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Keeps sessions in a state file with one section per token digest. Creating and removing each
// hand a callback to Edit_State_File, which runs it on the tree under the file's lock, while
// checking only reads the file. A token that comes in is tested for its form first, then digested,
// and the digest is the section name to look up.
static bool valid_token(const char *token)
{
    if (!token || strlen(token) != NAS_SESSION_TOKEN_LEN) return false;
    for (const char *p = token; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

/* The store's name for a token: its SHA-256 digest in hex.  The digest
 * is computed directly: going through the library's provider machinery
 * (fetching the algorithm) would cost every request far more than the
 * digest itself. */
static int token_digest(const char *token, char out[65])
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, token, strlen(token)) != 1 || SHA256_Final(md, &ctx) != 1)
        return -EIO;
    Hex_Encode(md, sizeof md, out);
    return 0;
}

// Compares whole entries between commas: for "ab,abc" the app "abc" passes over "ab" by its length
// and matches the second. Blanks are not trimmed, so "a, b" does not grant "b".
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

// A section without "Expires" yields 0, which both callers' comparisons with the present time take
// as expired.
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
    // s is used only while rc is 0, so a failed creation never reaches it. A negative result here
    // also discards the dropping of expired sessions, as the file then stays as it was.
    if (rc == 0) rc = Set_Pair_String_Value(&s->pairs, "Apps", ns->apps);
    if (rc == 0) rc = Set_Pair_Integer_Value(&s->pairs, "Expires", ns->expires);
    return rc;
}

int Create_Web_Session(const char *apps, long ttl_seconds, char *token, size_t size)
{
    // The buffer needs 65 bytes, since the final copy includes the NUL.
    if (!apps || !*apps || ttl_seconds <= 0 || !token || size <= NAS_SESSION_TOKEN_LEN) return -EINVAL;
    // 32 random bytes become the 64 hex digits.
    unsigned char raw[NAS_SESSION_TOKEN_LEN / 2];
    if (RAND_bytes(raw, sizeof raw) != 1) return -EIO;
    char tok[NAS_SESSION_TOKEN_LEN + 1], digest[65];
    Hex_Encode(raw, sizeof raw, tok);
    int rc = token_digest(tok, digest);
    if (rc < 0) return rc;
    new_session ns = {digest, apps, (long)time(NULL) + ttl_seconds};
    rc = Edit_State_File(NASPLAT_SESSION_FILE, add_session, &ns);
    if (rc < 0) return rc;
    // The caller's buffer is written only once the session is stored, so a failure leaves it
    // untouched.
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
    // Denied unless a section is found that grants app; an expired session that does not grant it
    // also stays at -EACCES.
    int rc = -EACCES;
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(tree, digest);
    const char *apps;
    if (s && Get_Pair_String_Buffer(s->pairs, "Apps", &apps) == 0 && grants(apps, app))
        rc = expiry(s) > (long)time(NULL) ? 0 : -EKEYEXPIRED;
    Release_Sect_List(tree);
    return rc;
}

static int remove_session(_T_STR_SECT_NODE_ **tree, void *arg)
{
    // Nothing dropped becomes -ENOENT, which also keeps the file from being replaced.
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
