/* daemonuser.h - the user the media server runs as, and what it may touch. */
#ifndef KELVARA_DAEMONUSER_H
#define KELVARA_DAEMONUSER_H

#include "daemonfiles.h"

#include <sys/types.h>

#include <string>

/* Gives the daemon what it needs before a start: its home (created when
 * missing) and everything in it owned by it; the configuration and import
 * script readable by its group and nobody else.  0 or a negative errno. */
int Prepare_Daemon_Files(const daemon_user *user);

/* Once the daemon has read its configuration: out of its reach from then
 * on (it holds the web-interface password, which a link in a share to it
 * would otherwise serve to anyone on the network).  The next start, or
 * change, makes it readable again.  0 or a negative errno. */
int Hide_Daemon_Config(void);

/* Can the user reach the daemon's configuration and home (every folder
 * on the way must let it through)?  Asked in a process of its own. */
bool Daemon_User_Can_Run(const daemon_user *user);

/* Runs work(arg) in a process of its own with the user's identity (when
 * this process is root and the user exists) and gives its result back:
 * what is done in the daemon's home is done with the daemon's rights, so
 * that a link it planted there leads nowhere it may not write itself.
 * work returns 0, a positive value or a negative errno (-ECHILD when the
 * process could not be run or was ended). */
int Run_As_Daemon_User(const daemon_user *user, int (*work)(void *), void *arg);

/* Runs work(arg, out) in a process of its own with the user's identity
 * (when this process is root and the user exists), and gives back the
 * text it left in out.  0, or -ECHILD when the process could not be run,
 * was ended or exited other than 0 (work may _exit(1) to say it failed). */
int Read_As_Daemon_User(const daemon_user *user, void (*work)(void *, std::string *), void *arg, std::string *out);

/* In the daemon's process, before it is run: takes on the user's identity
 * for good (no supplementary groups but its own).  0 or a negative errno. */
int Become_Daemon_User(const daemon_user *user);

#endif
