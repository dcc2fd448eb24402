/* daemonfiles.cpp - the media server's own user, and the files shared
 * with it through its group. */
#include "daemonfiles.h"

#include "kelvara.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

daemon_user daemon_user_find(void)
{
    daemon_user user = {false, 0, 0};
    struct passwd *pw = getpwnam(KELVARA_MT_USER);
    if (pw && pw->pw_uid != 0) {
        user.found = true;
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
    }
    return user;
}

int daemon_user_share_group(const char *path, const daemon_user *user)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -errno;
    int rc = fchown(fd, (uid_t)-1, user->gid) == 0 && fchmod(fd, 0640) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}
