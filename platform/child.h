/*
 * child.h - child processes started the one way: what they inherit said
 * in one place (their standard descriptors, their signal mask, whether
 * they end with this process), and waited for to their end.
 */
#ifndef NASPLAT_CHILD_H
#define NASPLAT_CHILD_H

#include <signal.h>
#include <sys/types.h>

/* For in, out and err: keep this process's descriptor, or /dev/null. */
#define CHILD_KEEP (-1)
#define CHILD_NULL (-2)

struct child_setup {
    bool leave_with_parent; /* sent SIGTERM when this process ends; exits at
                               once when this process is gone already */
    const sigset_t *mask;   /* the signal mask it runs with; NULL: this process's */
    int in, out, err;       /* its descriptors 0, 1 and 2: CHILD_KEEP, CHILD_NULL or one of ours */
};

/* A child that keeps everything: no death signal, this process's mask and
 * descriptors. */
#define CHILD_PLAIN                                                                                                    \
    {                                                                                                                  \
        false, NULL, CHILD_KEEP, CHILD_KEEP, CHILD_KEEP                                                                \
    }

/* Forks a child set up as setup says (NULL: CHILD_PLAIN).  Every other
 * descriptor of the child is closed when it runs another program.  0 in
 * the child, the child's pid in this process, or a negative errno. */
pid_t Fork_Child(const child_setup *setup);

/* Waits for the child to end (an interrupted wait is waited again): its
 * exit status (0-255), or -ECHILD when a signal ended it or it is no child
 * of ours. */
int Wait_Child(pid_t pid);

/* Runs program with argv and envp (NULL: this environment) in a child set
 * up as setup says, and waits for it: as Wait_Child (127 when program could
 * not be run), or a negative errno when no child could be made. */
int Run_Child(const char *program, char *const argv[], char *const envp[], const child_setup *setup);

#endif
