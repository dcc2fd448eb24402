/* guard.h - the process that keeps the supervisor running. */
#ifndef KELVARA_GUARD_H
#define KELVARA_GUARD_H

/* Runs the supervisor (this program with argv, argv[0] included, less the
 * guard's option) as a child, again after a second whenever a signal ended
 * it that the guard did not pass on; SIGHUP, SIGTERM and SIGINT are passed
 * on.  Returns the supervisor's exit status once it leaves on its own. */
int Run_Guard(char **argv);

#endif
