/* logwriter.cpp - the media server's log, written by one process only.
 * A daemon that warns once per file can write megabytes a second; cut
 * short by a process that did not write it, a log either loses what was
 * written during the cut or grows past its bound while the cut waits for
 * a quiet moment.  Written by one process, it is cut between two writes. */
#include "logwriter.h"
#include "child.h"
#include "medialib.h"

#include "hostsvc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <string.h>
#include <unistd.h>

#include <string>

/* How long the writer waits for output before it looks at the log's size
 * again (others may write it directly: the guard, a test). */
#define LOG_IDLE_MS 1000
/* How long the start of a line waits for its end. */
#define LOG_PIECE_MS 50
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

/* The daemon warns at every start of a feature of its own that fetches
 * from the internet, switched off in its configuration all the same: a
 * line that alarms an owner for nothing.  The warning goes, with the lines
 * that carry it on (indented) and the empty one that ends it. */
static const char k_szAlarm[] = "You enabled the YouTube feature";
/* A line longer than this is written as it comes, unfiltered. */
#define LOG_LINE_MAX 65536

struct log_filter {
    std::string carry; /* the start of a line still to come whole */
    bool dropping = false;
};

/* What of text goes to the log, whole lines only: the rest is carried. */
static void filter_lines(log_filter &f, const char *text, size_t len, std::string &out)
{
    out.clear();
    f.carry.append(text, len);
    size_t at = 0;
    for (;;) {
        const char *nl = (const char *)memchr(f.carry.data() + at, '\n', f.carry.size() - at);
        if (!nl) break;
        size_t end = (size_t)(nl - f.carry.data()) + 1;
        const char *line = f.carry.data() + at;
        size_t n = end - at;
        if (f.dropping && n > 1 && line[0] == ' ') {
            /* (the warning carried on) */
        } else if (f.dropping && n == 1) {
            f.dropping = false;
        } else if (memmem(line, n, k_szAlarm, sizeof k_szAlarm - 1)) {
            f.dropping = true;
        } else {
            f.dropping = false;
            out.append(line, n);
        }
        at = end;
    }
    f.carry.erase(0, at);
    if (f.carry.size() > LOG_LINE_MAX) {
        out += f.carry;
        f.carry.clear();
    }
}

/* The writer's loop.  Each transfer (a read and its writing out) is made
 * holding the log's lock, which Wait_Log_Written takes to see that none
 * is under way. */
static void write_log(int in, const char *log)
{
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    static char buf[65536];
    log_filter filter;
    std::string lines;
    for (;;) {
        struct pollfd p = {in, POLLIN, 0};
        /* (the daemon writes a line in pieces: one that has not ended yet
           is written as it is once the daemon has been quiet a moment) */
        int ready = poll(&p, 1, filter.carry.empty() ? LOG_IDLE_MS : LOG_PIECE_MS);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0 && !filter.carry.empty()) {
            if (out >= 0) flock(out, LOCK_EX);
            if (out >= 0) write_all(out, filter.carry.data(), filter.carry.size());
            if (out >= 0) flock(out, LOCK_UN);
            filter.carry.clear();
        }
        if (ready > 0) {
            if (out >= 0) flock(out, LOCK_EX);
            ssize_t n = read(in, buf, sizeof buf);
            if (n > 0) filter_lines(filter, buf, (size_t)n, lines);
            if (n <= 0) {
                lines += filter.carry;
                filter.carry.clear();
            }
            if (!lines.empty() && out >= 0) write_all(out, lines.data(), lines.size());
            lines.clear();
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
    pid_t pid = Fork_Child(NULL);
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
           written (what it read it writes out before it lets go, but for
           a line the daemon has not ended yet) */
        int queued = 0;
        flock(lock, LOCK_EX);
        bool done = ioctl(fd, FIONREAD, &queued) != 0 || queued == 0;
        flock(lock, LOCK_UN);
        if (done || Monotonic_MSec() >= until) break;
        Sleep_MSec(5);
    }
    close(lock);
}
