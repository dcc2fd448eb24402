/* process.cpp - pid files, process reload by name, sleeping. */
#include "hostsvc.h"
#include "fileio.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Is pid a live process?  A zombie has ended and counts as gone. */
static bool process_alive(int pid)
{
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char *stat = NULL;
    if (Read_Whole_File(path, 4096, &stat, NULL) != 0) return false;
    /* the state letter follows the ")" that closes the command name */
    const char *close = strrchr(stat, ')');
    bool alive = close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
    free(stat);
    return alive;
}

int Check_Process(const char *pid_file, int *pid)
{
    if (!pid_file || !pid) return -EINVAL;
    char *text = NULL;
    if (Read_Whole_File(pid_file, 64, &text, NULL) != 0) return -ESRCH;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    bool valid = end != text && errno == 0 && v > 0 && v <= 0x7fffffff;
    free(text);
    if (!valid) return -ESRCH;
    *pid = (int)v;
    return process_alive((int)v) ? 0 : -ESRCH;
}

int Reload_All_Process(const char *name)
{
    if (!name || !*name) return -EINVAL;
    DIR *d = opendir("/proc");
    if (!d) return -errno;
    int count = 0;
    struct dirent *de;
    while ((de = readdir(d)) != NULL) {
        char *end;
        long pid = strtol(de->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/comm", pid);
        char *comm = NULL;
        if (Read_Whole_File(path, 64, &comm, NULL) != 0) continue;
        comm[strcspn(comm, "\n")] = '\0';
        if (strcmp(comm, name) == 0 && kill((pid_t)pid, SIGHUP) == 0) count++;
        free(comm);
    }
    closedir(d);
    return count;
}

void Sleep_MSec(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
