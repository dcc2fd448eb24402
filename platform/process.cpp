/* process.cpp - pid files, process reload by name, sleeping. */
#include "hostsvc.h"
#include "fileio.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

/* Reads /proc/<pid>/stat: false when the process is gone or a zombie (it
 * has ended then); otherwise true with its parent's id in *ppid. */
static bool process_stat(int pid, int *ppid)
{
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char *stat = NULL;
    if (Read_Whole_File(path, 4096, &stat, NULL) != 0) return false;
    /* the state letter and the parent's id follow the ")" that closes the
       command name */
    const char *close = strrchr(stat, ')');
    char state = 0;
    int parent = 0;
    bool alive = close && sscanf(close + 1, " %c %d", &state, &parent) == 2 && state != 'Z' && state != 'X';
    if (alive && ppid) *ppid = parent;
    free(stat);
    return alive;
}

static bool process_alive(int pid)
{
    return process_stat(pid, NULL);
}

int Get_Parent_Process(int pid, int *ppid)
{
    if (!ppid) return -EINVAL;
    *ppid = 0;
    return pid > 0 && process_stat(pid, ppid) ? 0 : -ESRCH;
}

int Is_Process_Of(int pid, const char *exe)
{
    if (pid <= 0 || !exe || !*exe) return -EINVAL;
    char real[PATH_MAX], link[64], target[PATH_MAX + 16];
    if (!realpath(exe, real)) return 0;
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0 || !process_alive(pid)) return 0;
    target[n] = '\0';
    /* a program replaced (by an upgrade) while it ran reads "<path> (deleted)" */
    static const char k_szDeleted[] = " (deleted)";
    size_t len = (size_t)n, dlen = sizeof k_szDeleted - 1;
    if (len > dlen && strcmp(target + len - dlen, k_szDeleted) == 0) target[len - dlen] = '\0';
    return strcmp(target, real) == 0 ? 1 : 0;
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

/* SIGHUP to every process named name, and running exe when exe is given. */
static int reload_named(const char *name, const char *exe)
{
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
        if (strcmp(comm, name) == 0 && (!exe || Is_Process_Of((int)pid, exe) == 1) && kill((pid_t)pid, SIGHUP) == 0)
            count++;
        free(comm);
    }
    closedir(d);
    return count;
}

int Reload_Process_Of(const char *name, const char *exe)
{
    if (!name || !*name || !exe || !*exe) return -EINVAL;
    return reload_named(name, exe);
}

long long Monotonic_MSec(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void Sleep_MSec(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}
