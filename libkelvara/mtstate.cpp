/* mtstate.cpp - what the media server is doing, in words the settings page
 * can use.  The supervisor records its view in a small state file; a
 * reader trusts it only as far as the processes it names are still this
 * installation's supervisor and its daemon. */
#include "kelvara.h"
#include "boundary.h"
#include "fileio.h"
#include "hostsvc.h"
#include "mtstate.h"
#include "webclient.h"
#include "nasconf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

/* The supervisor named by the pid file, when it is this installation's
 * supervisor program; 0 otherwise. */
int mtstate_supervisor_pid(void)
{
    int pid = 0;
    if (Check_Process(KELVARA_MT_PID_FILE, &pid) != 0) return 0;
    return Is_Process_Of(pid, KELVARA_MT_SUPERVISOR) == 1 ? pid : 0;
}

/* The daemon named by its pid file, when it is the child of supervisor
 * (the process the main pid file names), or of the supervisor that one
 * guards. */
int mtstate_daemon_pid(int supervisor)
{
    int daemon = 0, parent = 0, grandparent = 0;
    if (supervisor <= 0 || Check_Process(KELVARA_MT_DAEMON_PID_FILE, &daemon) != 0) return 0;
    if (Get_Parent_Process(daemon, &parent) != 0) return 0;
    if (parent == supervisor) return daemon;
    return Get_Parent_Process(parent, &grandparent) == 0 && grandparent == supervisor &&
                   Is_Process_Of(parent, KELVARA_MT_SUPERVISOR) == 1
               ? daemon
               : 0;
}

/* Parses the state file: the state and its pid, the detail copied. */
static int read_state(int *pid, char *detail, int size)
{
    char *text = NULL;
    if (Read_Whole_File(KELVARA_MT_STATE, STATE_DETAIL_MAX + 64, &text, NULL) != 0) return -ENOENT;
    int state = -ENOENT;
    char *eol = strchr(text, '\n');
    char *space = strchr(text, ' ');
    if (eol && space && space < eol) {
        *space = '\0';
        for (int i = 0; i < STATE_COUNT; i++)
            if (strcmp(text, k_aszStateWords[i]) == 0) state = i;
        *pid = atoi(space + 1);
        char *end = strchr(eol + 1, '\n');
        if (end) *end = '\0';
        if (detail && size > 0) snprintf(detail, (size_t)size, "%s", eol + 1);
    }
    free(text);
    return state;
}

int Get_Mediatomb_State(char *detail, int size)
{
    return boundary_call([&]() -> int {
        if (detail && size > 0) detail[0] = '\0';
        int supervisor = mtstate_supervisor_pid();
        if (!supervisor) return MT_STATE_STOPPED;
        int daemon = mtstate_daemon_pid(supervisor);
        int pid = 0;
        int state = read_state(&pid, detail, size);
        switch (state) {
        case MT_STATE_RUNNING:
            /* running is what the daemon it names has shown by answering */
            if (daemon && daemon == pid) return MT_STATE_RUNNING;
            break;
        case MT_STATE_FAILING: /* kept through the supervisor's retries */
        case MT_STATE_WAITING: return state;
        default: break;
        }
        if (detail && size > 0 && state != MT_STATE_STARTING) detail[0] = '\0';
        return MT_STATE_STARTING;
    });
}

int Wait_Mediatomb_Answer(int wait_ms)
{
    return boundary_call([&]() -> int { return mt_wait_web(wait_ms); });
}

int Repair_Mediatomb_Library(void)
{
    return boundary_call([&]() -> int {
        /* the supervisor sets the library aside before it next starts the
           daemon, which then builds it anew from the scan folders */
        static const char k_szMark[] = "repair\n";
        return Replace_Whole_File(KELVARA_MT_REPAIR, k_szMark, sizeof k_szMark - 1, 0600);
    });
}
