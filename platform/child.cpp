/* child.cpp - child processes started and waited for the one way. */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Puts fd (CHILD_NULL: /dev/null) in place of target; false when it cannot. */
static bool put(int fd, int target)
{
    if (fd == CHILD_KEEP || fd == target) return true;
    int from = fd == CHILD_NULL ? open("/dev/null", O_RDWR | O_CLOEXEC) : fd;
    return from >= 0 && dup2(from, target) == target;
}

pid_t Fork_Child(const child_setup *setup)
{
    static const child_setup k_plain = CHILD_PLAIN;
    if (!setup) setup = &k_plain;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -errno;
    if (pid > 0) return pid;
    if (setup->leave_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        /* (the parent may have gone before the signal was asked for) */
        if (getppid() != parent) _exit(1);
    }
    if (setup->mask) sigprocmask(SIG_SETMASK, setup->mask, NULL);
    if (!put(setup->in, STDIN_FILENO) || !put(setup->out, STDOUT_FILENO) || !put(setup->err, STDERR_FILENO)) _exit(126);
    /* nothing else of ours reaches a program it runs */
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    return 0;
}

int Wait_Child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -ECHILD;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -ECHILD;
}

int Run_Child(const char *program, char *const argv[], char *const envp[], const child_setup *setup)
{
    pid_t pid = Fork_Child(setup);
    if (pid < 0) return pid;
    if (pid == 0) {
        if (envp) execve(program, argv, envp);
        else execv(program, argv);
        _exit(127);
    }
    return Wait_Child(pid);
}
