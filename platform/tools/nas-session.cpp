/* nas-session - creates or removes a web session of the NAS.
 *
 *   nas-session create [APPS [TTL_SECONDS]]   prints the new token
 *   nas-session remove TOKEN
 *
 * APPS is a comma-separated list of app names ("*" for all; default
 * "kelvara"); TTL_SECONDS defaults to 86400. */
#include "session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "create") == 0 && argc <= 4) {
        const char *apps = argc >= 3 ? argv[2] : "kelvara";
        long ttl = 86400;
        if (argc == 4) {
            char *end;
            ttl = strtol(argv[3], &end, 10);
            if (*end || ttl <= 0) {
                fprintf(stderr, "nas-session: bad TTL '%s'\n", argv[3]);
                return 2;
            }
        }
        char token[NAS_SESSION_TOKEN_LEN + 1];
        int rc = Create_Web_Session(apps, ttl, token, sizeof token);
        if (rc < 0) {
            fprintf(stderr, "nas-session: cannot create a session: %s\n", strerror(-rc));
            return 1;
        }
        puts(token);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "remove") == 0) {
        int rc = Remove_Web_Session(argv[2]);
        if (rc < 0) {
            fprintf(stderr, "nas-session: %s\n", strerror(-rc));
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: nas-session create [APPS [TTL_SECONDS]] | remove TOKEN\n");
    return 2;
}
