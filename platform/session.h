/*
 * session.h - the platform's store of web sessions.
 *
 * A session is a random token (64 hex digits) handed to the browser as the
 * cookie "nas_sid".  The store (sessions.conf in the platform's state
 * directory, mode 0600) keeps only the SHA-256 digest of each token: one
 * section per session named by that digest, with "Apps" (comma-separated
 * app names, or "*" for all) and "Expires" (seconds since the epoch).
 */
#ifndef NASPLAT_SESSION_H
#define NASPLAT_SESSION_H

#include <stddef.h>

#define NAS_SESSION_TOKEN_LEN 64

/* Creates a session for apps lasting ttl_seconds and writes its token
 * (NAS_SESSION_TOKEN_LEN hex digits and a NUL) into token.  Expired
 * sessions are dropped from the store on the way.  0 or a negative errno. */
int Create_Web_Session(const char *apps, long ttl_seconds, char *token, size_t size);

/* 0 when token names an unexpired session granting app; -EKEYEXPIRED when
 * that session has expired (and is not yet removed); else -EACCES. */
int Check_Web_Session(const char *token, const char *app);

/* Removes the session of token.  0, or -ENOENT when there is none. */
int Remove_Web_Session(const char *token);

#endif
