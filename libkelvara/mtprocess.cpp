/* mtprocess.cpp - starting, stopping, reloading and restarting the media
 * server, and its status.  The pid files count only while they name this
 * installation's supervisor and the daemon it keeps: after a power cut a
 * kept pid file may name some other process by now. */
#include "kelvara.h"
#include "boundary.h"
#include "fileio.h"
#include "mtstate.h"
#include "settings.h"
#include "nasconf.h"
#include "hostsvc.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define MT_PROCESS_NAME    "mediatomb"
#define MT_POLL_MS         50
#define MT_KILL_CHECKS     20
#define MT_RELOAD_START_MS 8000

/* Runs the control script with "start" or "stop": 0, or -ECHILD when the
 * script could not run or ended with a failure.  The supervisor it starts
 * begins with SIGHUP blocked: a reload asked for by another request while
 * it is still starting up cannot end it (it unblocks once it answers
 * signals). */
static int run_control(const char *verb)
{
    char command[128];
    int n = snprintf(command, sizeof command, "%s %s >/dev/null 2>&1", KELVARA_CONTROL, verb);
    if (n < 0 || (size_t)n >= sizeof command) return -EOVERFLOW;
    sigset_t hup, old;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, &old);
    int status = system(command);
    sigprocmask(SIG_SETMASK, &old, NULL);
    return status == 0 ? 0 : -ECHILD;
}

/* The media server itself runs: the supervisor named by the pid file runs,
 * and so does the daemon it keeps (its child, named by the daemon's pid
 * file).  A supervisor whose daemon is down (crashed, waiting to be
 * started again) is not a running media server. */
static bool media_server_runs(void)
{
    return mtstate_daemon_pid(mtstate_supervisor_pid()) > 0;
}

/* A pid file that names no live process is left over (a crash, an
 * earlier boot): it goes.  One that names a live process of another
 * program is not trusted either, but stays: the process may be a
 * supervisor that is being started right now (named before it runs its
 * program), and a start replaces the file anyway. */
static void drop_stale_pid_files(void)
{
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) == 0) return;
    unlink(KELVARA_MT_PID_FILE);
    unlink(KELVARA_MT_DAEMON_PID_FILE);
}

/* Starts are serialised by a lock of their own (not the settings lock):
 * a second start waits for the first and then finds its supervisor. */
#define MT_START_LOCK         KELVARA_MT_PID_FILE ".start"
#define MT_START_LOCK_WAIT_MS 15000

static int start_locked(int timeout_ms)
{
    if (mtstate_supervisor_pid()) return EALREADY;
    drop_stale_pid_files();
    /* a script that failed started nothing: no use waiting for it */
    int rc = run_control("start");
    if (rc < 0) return rc;
    /* started means the daemon itself runs, not only its supervisor */
    for (int elapsed = 0; elapsed < timeout_ms; elapsed += MT_POLL_MS) {
        if (media_server_runs()) return 0;
        Sleep_MSec(MT_POLL_MS);
    }
    /* the supervisor is up, its daemon not yet: a later start finds it */
    return -ETIMEDOUT;
}

/* The server has been started or told to reload: a change this process
 * made is taken up (one made by another process is that one's to clear). */
static void change_taken_up(void)
{
    char *text = NULL;
    if (Read_Whole_File(KELVARA_MT_CHANGE, 32, &text, NULL) != 0) return;
    if (atoi(text) == (int)getpid()) unlink(KELVARA_MT_CHANGE);
    free(text);
}

int Start_Mediatomb(int timeout_ms)
{
    return boundary_call([&]() -> int {
        if (mtstate_supervisor_pid()) return EALREADY;
        int lock = -1;
        if (Get_File_Lock(MT_START_LOCK, MT_START_LOCK_WAIT_MS, &lock) != 0) return -ENOLCK;
        int rc = start_locked(timeout_ms);
        Release_File_Lock(lock);
        if (rc == 0) change_taken_up();
        return rc;
    });
}

int Stop_Mediatomb(int timeout_ms)
{
    return boundary_call([&]() -> int {
        int pid = mtstate_supervisor_pid();
        if (!pid) {
            drop_stale_pid_files();
            return ESRCH;
        }
        /* whatever the script says, the wait and the kill below decide */
        run_control("stop");
        for (int elapsed = 0; elapsed < timeout_ms; elapsed += MT_POLL_MS) {
            if (Is_Process_Of(pid, KELVARA_MT_SUPERVISOR) != 1) return 0;
            Sleep_MSec(MT_POLL_MS);
        }
        /* only the supervisor named at the start: kill(0) would hit our own
           process group, and the pid may be someone else's by now */
        if (Is_Process_Of(pid, KELVARA_MT_SUPERVISOR) == 1) kill(pid, SIGKILL);
        for (int i = 0; i < MT_KILL_CHECKS; i++) {
            if (Is_Process_Of(pid, KELVARA_MT_SUPERVISOR) != 1) {
                drop_stale_pid_files();
                return 0;
            }
            Sleep_MSec(MT_POLL_MS);
        }
        return -ETIMEDOUT;
    });
}

int Reload_Mediatomb(int start_if_stopped)
{
    return boundary_call([&]() -> int {
        if (!mtstate_supervisor_pid() && start_if_stopped) {
            int rc = Start_Mediatomb(MT_RELOAD_START_MS);
            if (rc < 0) return rc;
            /* a daemon started just now read the configuration as it is: a
               restart would only cut the TVs off once more */
            if (rc == 0) return 0;
        }
        /* only this installation's supervisor: other installations (and other
           processes that happen to share the name) are none of ours */
        int rc = Reload_Process_Of(MT_PROCESS_NAME, KELVARA_MT_SUPERVISOR);
        if (rc > 0) change_taken_up();
        return rc > 0 ? 0 : rc;
    });
}

int Mediatomb_Change_Waits(void)
{
    return boundary_call([&]() -> int { return mtstate_supervisor_pid() && access(KELVARA_MT_WAITS, F_OK) == 0; });
}

int Get_Upnp_Server_Status_Of(const char *if_dev)
{
    return boundary_call([&]() -> int {
        int first = 0, second = 0;
        if (!if_dev || !*if_dev || Probe_Netif_Status(if_dev, &first, &second) < 0 || !second)
            return UPNP_SERVER_IF_UNAVAILABLE;
        return media_server_runs() ? UPNP_SERVER_RUNNING : UPNP_SERVER_STOPPED;
    });
}

int Get_Upnp_Server_Status(void)
{
    return boundary_call([&]() -> int {
        char dev[64];
        return Get_Upnp_Server_Status_Of(settings_read_global(KELVARA_KEY_IF_DEV, sizeof dev, dev) >= 0 ? dev : NULL);
    });
}

/* After a restart was asked for, the state read in the first moments may
 * still be the one from before: failing and waiting count only after. */
#define STATE_SETTLE_MS 500
#define STATE_POLL_MS   100

int Restart_Mediatomb(int timeout_ms, char *detail, int size)
{
    return boundary_call([&]() -> int {
        if (detail && size > 0) detail[0] = '\0';
        int supervisor = mtstate_supervisor_pid();
        int old_daemon = mtstate_daemon_pid(supervisor);
        int rc = 0;
        bool joined = false;
        if (!supervisor) rc = Start_Mediatomb(timeout_ms);
        /* a daemon that is starting right now (another request's start) takes
           the configuration as it is: it is waited for, not started again */
        else if (Get_Mediatomb_State(NULL, 0) != MT_STATE_STARTING) {
            /* asked for in so many words: not held back for a TV playing */
            rc = Replace_Whole_File(KELVARA_MT_APPLY_NOW, "1\n", 2, 0600);
            if (rc == 0) rc = Reload_Mediatomb(0);
        } else {
            old_daemon = 0;
            joined = true;
        }
        if (rc < 0) return rc;
        bool repair = access(KELVARA_MT_REPAIR, F_OK) == 0;
        int state = MT_STATE_STARTING;
        for (int elapsed = 0;; elapsed += STATE_POLL_MS) {
            state = Get_Mediatomb_State(detail, size);
            int daemon = mtstate_daemon_pid(mtstate_supervisor_pid());
            /* a new daemon counts once it has seen the repair asked for: one
               that a start already under way (for another reason) brought up
               before our signal was taken is followed by ours */
            if (state == MT_STATE_RUNNING && daemon != old_daemon &&
                (!repair || joined || access(KELVARA_MT_REPAIR, F_OK) != 0))
                break;
            if ((state == MT_STATE_FAILING || state == MT_STATE_WAITING || state == MT_STATE_STOPPED) &&
                elapsed >= STATE_SETTLE_MS)
                break;
            if (elapsed >= timeout_ms) {
                if (state == MT_STATE_RUNNING) state = MT_STATE_STARTING;
                break;
            }
            Sleep_MSec(STATE_POLL_MS);
        }
        /* a start joined while under way may have passed its look for a repair
           asked for meanwhile: then once more, now that it is running */
        if (joined && state == MT_STATE_RUNNING && access(KELVARA_MT_REPAIR, F_OK) == 0)
            return Restart_Mediatomb(timeout_ms, detail, size);
        return state;
    });
}
