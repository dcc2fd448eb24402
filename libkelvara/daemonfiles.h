/* daemonfiles.h - the media server's own user, and the files it is given
 * to read through its group; shared by the library (which writes them)
 * and the supervisor (which hands them over before each start). */
#ifndef KELVARA_DAEMONFILES_H
#define KELVARA_DAEMONFILES_H

#include <stdbool.h>
#include <sys/types.h>

/* The daemon's user and group. */
struct daemon_user {
    bool found; /* the user exists (and is not root); otherwise the daemon keeps our rights */
    uid_t uid;
    gid_t gid;
};

/* Looks the daemon's user up (KELVARA_MT_USER). */
daemon_user daemon_user_find(void);

/* Makes path (no link followed) readable by the daemon's group and by
 * nobody else but its owner, who stays who wrote it (0640).  0, also when
 * there is no such file, or a negative errno. */
int daemon_user_share_group(const char *path, const daemon_user *user);

#endif
