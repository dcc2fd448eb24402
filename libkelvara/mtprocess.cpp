/* mtprocess.cpp - starting, stopping and reloading the media server, and
 * its status. */
#include "kelvara.h"
#include "nasconf.h"
#include "hostsvc.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#define MT_PROCESS_NAME "mediatomb"
#define MT_POLL_MS 50
#define MT_KILL_CHECKS 20
#define MT_RELOAD_START_MS 8000

/* Runs the control script with "start" or "stop": 0, or -ECHILD when the
 * script could not run or ended with a failure. */
static int run_control(const char *verb)
{
    char command[128];
    int n = snprintf(command, sizeof command, "%s %s >/dev/null 2>&1", KELVARA_CONTROL, verb);
    if (n < 0 || (size_t)n >= sizeof command) return -EOVERFLOW;
    int status = system(command);
    return status == 0 ? 0 : -ECHILD;
}

/* The media server itself runs: the supervisor named by the pid file runs,
 * and so does the daemon it keeps (its child, named by the daemon's pid
 * file).  A supervisor whose daemon is down (crashed, waiting to be
 * started again) is not a running media server. */
static bool media_server_runs(void)
{
    int supervisor = 0, daemon = 0, parent = 0;
    return Check_Process(KELVARA_MT_PID_FILE, &supervisor) == 0 &&
           Check_Process(KELVARA_MT_DAEMON_PID_FILE, &daemon) == 0 &&
           Get_Parent_Process(daemon, &parent) == 0 && parent == supervisor;
}

int Start_Mediatomb(int timeout_ms)
{
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) == 0) return EALREADY;
    /* a script that failed started nothing: no use waiting for it */
    int rc = run_control("start");
    if (rc < 0) return rc;
    /* started means the daemon itself runs, not only its supervisor */
    for (int elapsed = 0; elapsed < timeout_ms; elapsed += MT_POLL_MS) {
        if (media_server_runs()) return 0;
        Sleep_MSec(MT_POLL_MS);
    }
    return -ETIMEDOUT;
}

int Stop_Mediatomb(int timeout_ms)
{
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) != 0) return ESRCH;
    /* whatever the script says, the wait and the kill below decide */
    int rc = run_control("stop");
    if (rc < 0 && rc != -ECHILD) return rc;
    for (int elapsed = 0; elapsed < timeout_ms; elapsed += MT_POLL_MS) {
        if (Check_Process(KELVARA_MT_PID_FILE, &pid) == -ESRCH) return 0;
        Sleep_MSec(MT_POLL_MS);
    }
    /* kill(0) would hit our own process group and kill(-1) every process;
       and a pid file left behind may name someone else's process by now */
    if (pid > 0 && Is_Process_Of(pid, KELVARA_MT_SUPERVISOR) == 1) kill(pid, SIGKILL);
    for (int i = 0; i < MT_KILL_CHECKS; i++) {
        if (Check_Process(KELVARA_MT_PID_FILE, &pid) == -ESRCH) return 0;
        Sleep_MSec(MT_POLL_MS);
    }
    return -ETIMEDOUT;
}

int Reload_Mediatomb(int start_if_stopped)
{
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) != 0 && start_if_stopped) {
        int rc = Start_Mediatomb(MT_RELOAD_START_MS);
        if (rc < 0) return rc;
    }
    /* only this installation's supervisor: other installations (and other
       processes that happen to share the name) are none of ours */
    int rc = Reload_Process_Of(MT_PROCESS_NAME, KELVARA_MT_SUPERVISOR);
    return rc > 0 ? 0 : rc;
}

int Get_Upnp_Server_Status(void)
{
    char *dev = NULL;
    int status = UPNP_SERVER_IF_UNAVAILABLE;
    int rc = Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "IfDev", NULL, &dev);
    if (rc >= 0 && dev && *dev) {
        int first = 0, second = 0;
        if (Probe_Netif_Status(dev, &first, &second) >= 0 && second)
            status = media_server_runs() ? UPNP_SERVER_RUNNING : UPNP_SERVER_STOPPED;
    }
    free(dev);
    return status;
}
