/* daemonuser.cpp - the media server runs with rights of its own: it reads
 * the shares through its group (or what the owner grants it), writes only
 * its home, and cannot read what is private to others, whatever a link in
 * a share points at. */
#include "daemonuser.h"
#include "child.h"

#include "kelvara.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

/* Owns path by the daemon (no link is followed). */
static int give(const std::string &path, const daemon_user *user)
{
    return lchown(path.c_str(), user->uid, user->gid) == 0 || errno == ENOENT ? 0 : -errno;
}

int Prepare_Daemon_Files(const daemon_user *user)
{
    if (mkdir(KELVARA_APP_DIR "/var", 0755) != 0 && errno != EEXIST) return -errno;
    if (mkdir(KELVARA_MT_HOME, 0750) != 0 && errno != EEXIST) return -errno;
    if (!user->found) return 0;
    int rc = give(KELVARA_MT_HOME, user);
    DIR *d = opendir(KELVARA_MT_HOME);
    for (struct dirent *e; rc == 0 && d && (e = readdir(d));)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            rc = give(std::string(KELVARA_MT_HOME "/") + e->d_name, user);
    if (d) closedir(d);
    if (rc == 0) rc = daemon_user_share_group(KELVARA_MT_CONFIG, user);
    if (rc == 0) rc = daemon_user_share_group(KELVARA_MT_IMPORT, user);
    return rc;
}

int Hide_Daemon_Config(void)
{
    int fd = open(KELVARA_MT_CONFIG, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -errno;
    int rc = fchmod(fd, 0600) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

bool Daemon_User_Can_Run(const daemon_user *user)
{
    if (!user->found) return false;
    pid_t pid = Fork_Child(NULL);
    if (pid == 0) {
        /* a probe of its own: the identity change is for good */
        bool ok = Become_Daemon_User(user) == 0 && access(KELVARA_MT_CONFIG, R_OK) == 0 &&
                  access(KELVARA_MT_HOME, W_OK | X_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    return pid > 0 && Wait_Child(pid) == 0;
}

int Read_As_Daemon_User(const daemon_user *user, void (*work)(void *, std::string *), void *arg, std::string *out)
{
    out->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -ECHILD;
    pid_t pid = Fork_Child(NULL);
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && user->found && Become_Daemon_User(user) != 0) _exit(1);
        std::string text;
        work(arg, &text);
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(1);
            done += (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    char chunk[4096];
    ssize_t n;
    while (pid > 0 && ((n = read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) out->append(chunk, (size_t)n);
    close(fds[0]);
    return pid > 0 && Wait_Child(pid) == 0 ? 0 : -ECHILD;
}

/* What Run_As_Daemon_User runs, and its result as text. */
struct daemon_job {
    int (*work)(void *);
    void *arg;
};

static void run_job(void *arg, std::string *out)
{
    const daemon_job *job = (const daemon_job *)arg;
    *out = std::to_string(job->work(job->arg));
}

int Run_As_Daemon_User(const daemon_user *user, int (*work)(void *), void *arg)
{
    daemon_job job = {work, arg};
    std::string text;
    int rc = Read_As_Daemon_User(user, run_job, &job, &text);
    return rc < 0 || text.empty() ? -ECHILD : atoi(text.c_str());
}

int Become_Daemon_User(const daemon_user *user)
{
    if (!user->found) return 0;
    if (setgroups(1, &user->gid) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) return -errno;
    /* for good: no way back to root */
    if (setuid(0) == 0) return -EPERM;
    return 0;
}
