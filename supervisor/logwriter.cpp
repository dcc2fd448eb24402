/* logwriter.cpp - the media server's log, written by one process only.
 * A daemon that warns once per file can write megabytes a second; cut
 * short by a process that did not write it, a log either loses what was
 * written during the cut or grows past its bound while the cut waits for
 * a quiet moment.  Written by one process, it is cut between two writes. */
#include "logwriter.h"
#include "medialib.h"

#include "hostsvc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

/* How long the writer waits for output before it looks at the log's size
 * again (others may write it directly: the guard, a test). */
#define LOG_IDLE_MS 1000
/* What the pipe holds before its writers wait. */
#define LOG_PIPE_BYTES (1024 * 1024)

static int write_all(int fd, const char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* The writer's loop.  Each transfer (a read and its writing out) is made
 * holding the log's lock, which Wait_Log_Written takes to see that none
 * is under way. */
static void write_log(int in, const char *log)
{
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    static char buf[65536];
    for (;;) {
        struct pollfd p = {in, POLLIN, 0};
        int ready = poll(&p, 1, LOG_IDLE_MS);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (out >= 0) flock(out, LOCK_EX);
            ssize_t n = read(in, buf, sizeof buf);
            if (n > 0 && out >= 0) write_all(out, buf, (size_t)n);
            if (out >= 0) flock(out, LOCK_UN);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        if (out >= 0) Keep_Log_Bounded(out, log);
    }
    if (out >= 0) close(out);
}

int Start_Log_Writer(const char *log)
{
    int fds[2];
    if (!log || pipe2(fds, O_CLOEXEC) != 0) return -1;
    fcntl(fds[1], F_SETPIPE_SZ, LOG_PIPE_BYTES);
    pid_t pid = fork();
    if (pid == 0) {
        /* (not to be taken for the supervisor by name) */
        prctl(PR_SET_NAME, "mediatomb-log");
        close(fds[1]);
        /* it ends with its last writer, not with a signal meant for them */
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigprocmask(SIG_BLOCK, &all, NULL);
        write_log(fds[0], log);
        _exit(0);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return -1;
    }
    return fds[1];
}

void Wait_Log_Written(int fd, const char *log, int wait_ms)
{
    int lock = open(log, O_RDONLY | O_CLOEXEC);
    if (lock < 0) return;
    long long until = Monotonic_MSec() + wait_ms;
    for (;;) {
        /* nothing in the pipe while the writer holds no transfer: all is
           written (what it read it writes out before it lets go) */
        int queued = 0;
        flock(lock, LOCK_EX);
        bool done = ioctl(fd, FIONREAD, &queued) != 0 || queued == 0;
        flock(lock, LOCK_UN);
        if (done || Monotonic_MSec() >= until) break;
        Sleep_MSec(5);
    }
    close(lock);
}
