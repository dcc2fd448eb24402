/* daemon.h - helpers for tests that run the real media server inside a
 * network namespace of their own. */
#ifndef KELVARA_TEST_DAEMON_H
#define KELVARA_TEST_DAEMON_H

#include <functional>
#include <string>

/* True when this process runs in a network namespace other than init's. */
bool In_Own_Netns();

/* Installs the control script and the supervisor into the test root. */
void Install_Control();

/* The IPv4 address of the namespace's NAS port kv0, where the daemon binds. */
std::string Daemon_Address();

/* GET http://<kv0's address>:49152<path> inside the namespace; "" on failure. */
std::string Daemon_Get(const std::string &path);

/* Polls until Daemon_Get(path) contains text, up to seconds. */
bool Wait_For_Daemon(const std::string &path, const std::string &text, int seconds);

/* Polls cond every 250 ms until it holds, up to seconds. */
bool Wait_Until(const std::function<bool()> &cond, int seconds);

/* Ids of the running processes named name (/proc/<pid>/comm). */
std::string Pids_Named(const char *name);

#endif
