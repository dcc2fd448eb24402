/* guard.cpp - the supervisor's own guard.  A supervisor that is killed
 * takes its daemon along, and then nothing would start either again until
 * the owner pressed Start: the guard runs the supervisor as its child and
 * runs it again, a second later, whenever it ends by a signal that did not
 * come through the guard.  It passes on the signals meant for the
 * supervisor, and leaves when the supervisor leaves on its own. */
#include "guard.h"
#include "child.h"
#include "hostsvc.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#define GUARD_PAUSE_MS 1000

/* This program's file (a process is named after the file it runs). */
static char g_szProgram[4096];

static pid_t start_supervisor(char **argv, const sigset_t *old_mask)
{
    /* leaves with the guard; the supervisor proper, under its own name */
    child_setup setup = {true, old_mask, CHILD_KEEP, CHILD_KEEP, CHILD_KEEP};
    pid_t pid = Fork_Child(&setup);
    if (pid != 0) return pid;
    execv(g_szProgram, argv);
    fprintf(stderr, "mediatomb: cannot run the supervisor: %s\n", strerror(errno));
    _exit(127);
}

int Run_Guard(char **argv)
{
    /* (not to be taken for the supervisor: reloads and counts go by name) */
    prctl(PR_SET_NAME, "mediatomb-guard");
    sigset_t mask, old_mask;
    sigemptyset(&mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigdelset(&old_mask, sig);
    int sig_fd = signalfd(-1, &mask, SFD_CLOEXEC);
    ssize_t n = readlink("/proc/self/exe", g_szProgram, sizeof g_szProgram - 1);
    if (sig_fd < 0 || n <= 0) {
        fprintf(stderr, "mediatomb: the guard cannot start: %s\n", strerror(errno));
        return 1;
    }
    g_szProgram[n] = '\0';
    bool stopping = false;
    pid_t child = start_supervisor(argv, &old_mask);
    for (;;) {
        struct signalfd_siginfo info;
        if (read(sig_fd, &info, sizeof info) != (ssize_t)sizeof info) continue;
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stopping = true;
        if (info.ssi_signo != SIGCHLD) {
            if (child > 0) kill(child, (int)info.ssi_signo);
            continue;
        }
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended != child) continue;
            child = -1;
            /* its own end (asked for, or by its own choice) ends the guard */
            if (stopping || WIFEXITED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            fprintf(stderr, "mediatomb: the supervisor was ended by signal %d; it runs again\n", WTERMSIG(status));
            Sleep_MSec(GUARD_PAUSE_MS);
            child = start_supervisor(argv, &old_mask);
        }
    }
}
