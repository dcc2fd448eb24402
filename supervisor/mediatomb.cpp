/*
 * mediatomb - keeps the media server running for the app.
 *
 *   mediatomb [-p PIDFILE] DAEMON [ARGS...]
 *
 * Runs DAEMON with ARGS as its child.  While the child runs, PIDFILE (when
 * given) holds its id; it is removed as soon as the child has ended, so the
 * file tells whether the media server itself runs, not just this process.
 * After each start of the child, removals of scan folders that the media
 * server could not be told of earlier are carried out (in a process of
 * their own, so that signals are still answered meanwhile).  SIGHUP restarts the child so that it
 * reads its configuration again (the daemon itself exits on SIGHUP);
 * SIGTERM or SIGINT stops the child and exits.  A child that ends on its
 * own is started again after a pause that doubles from 1 s up to 60 s, and
 * drops back to 1 s once a child has run for a minute.  The child gets
 * SIGTERM if this process dies.  Messages go to standard error.
 */
#include "fileio.h"
#include "kelvara.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#define BACKOFF_FIRST_S 1
#define BACKOFF_MAX_S 60
#define STABLE_RUN_S 60
#define STOP_GRACE_MS 10000
/* How long the removals wait for a newly started daemon's web interface. */
#define FLUSH_WAIT_MS 30000

static const char *g_szPidFile = NULL;
static pid_t g_iFlushPid = -1; /* the running removal helper, if any */

/* Records the child's id (or removes the record when pid <= 0). */
static void record_child(pid_t pid)
{
    if (!g_szPidFile) return;
    if (pid <= 0) {
        unlink(g_szPidFile);
        return;
    }
    char temp[4096], text[32];
    int n = snprintf(temp, sizeof temp, "%s.tmp.%d", g_szPidFile, (int)getpid());
    int len = snprintf(text, sizeof text, "%d\n", (int)pid);
    if (n < 0 || (size_t)n >= sizeof temp) return;
    if (Write_Whole_File(temp, text, (size_t)len, 0644) == 0 && rename(temp, g_szPidFile) == 0)
        Sync_Parent_Dir(g_szPidFile);
    else
        unlink(temp);
}

/* Carries out pending removals in a child of its own; it is collected
 * with the other children and ends with this process. */
static void flush_removals(const sigset_t *old_mask)
{
    if (g_iFlushPid > 0) {
        /* a helper still at work was talking to the daemon just replaced:
           it ends, and the removals it has not carried out stay pending
           for the new helper */
        kill(g_iFlushPid, SIGTERM);
        waitpid(g_iFlushPid, NULL, 0);
        g_iFlushPid = -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        g_iFlushPid = pid;
        return;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    sigprocmask(SIG_SETMASK, old_mask, NULL);
    _exit(Flush_Mediatomb_Removals(FLUSH_WAIT_MS) < 0 ? 1 : 0);
}

static pid_t start_child(char **argv, const sigset_t *old_mask)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        sigprocmask(SIG_SETMASK, old_mask, NULL);
        execv(argv[0], argv);
        fprintf(stderr, "mediatomb: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (pid < 0) fprintf(stderr, "mediatomb: fork: %s\n", strerror(errno));
    record_child(pid);
    if (pid > 0) flush_removals(old_mask);
    return pid;
}

/* Sends SIGTERM, waits up to STOP_GRACE_MS, then SIGKILL. */
static void stop_child(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < STOP_GRACE_MS; waited += 50) {
        if (waitpid(pid, NULL, WNOHANG) == pid) return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

static time_t now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "-p") == 0) {
        g_szPidFile = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || argv[1][0] != '/') {
        fprintf(stderr, "usage: mediatomb [-p PIDFILE] /path/to/daemon [ARGS...]\n");
        return 2;
    }
    sigset_t mask, old_mask;
    sigemptyset(&mask);
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);

    int backoff = BACKOFF_FIRST_S;
    pid_t child = start_child(argv + 1, &old_mask);
    time_t started = now();
    time_t restart_at = child > 0 ? 0 : now() + backoff;

    for (;;) {
        struct timespec wait = {1, 0};
        siginfo_t info;
        int sig = sigtimedwait(&mask, &info, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            record_child(-1);
            stop_child(child);
            return 0;
        }
        if (sig == SIGHUP) {
            record_child(-1);
            stop_child(child);
            child = start_child(argv + 1, &old_mask);
            started = now();
            backoff = BACKOFF_FIRST_S;
            restart_at = child > 0 ? 0 : now() + backoff;
            continue;
        }
        if (g_iFlushPid > 0 && waitpid(g_iFlushPid, NULL, WNOHANG) == g_iFlushPid) g_iFlushPid = -1;
        if (child > 0) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                fprintf(stderr, "mediatomb: %s ended (status %d), restarting in %d s\n",
                        argv[1], WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                        now() - started >= STABLE_RUN_S ? BACKOFF_FIRST_S : backoff);
                if (now() - started >= STABLE_RUN_S) backoff = BACKOFF_FIRST_S;
                child = -1;
                record_child(-1);
                restart_at = now() + backoff;
                backoff = backoff * 2 > BACKOFF_MAX_S ? BACKOFF_MAX_S : backoff * 2;
            }
        }
        if (child <= 0 && now() >= restart_at) {
            child = start_child(argv + 1, &old_mask);
            started = now();
            if (child <= 0) restart_at = now() + backoff;
        }
    }
}
