/*
 * hostsvc.h - host services of the NAS: file locks, processes, sleeping,
 * template text files, network interfaces, the serial number and shares.
 *
 * Results are ints; a negative value is a failure (a negated errno unless a
 * function says otherwise).
 */
#ifndef NASPLAT_HOSTSVC_H
#define NASPLAT_HOSTSVC_H

#include <stddef.h>

/* ---- file lock --------------------------------------------------------
 * The lock is an flock() on "<path>.lock", a file beside path that is never
 * replaced, so a writer that renames a new copy over path does not change
 * what others lock.  It excludes every other holder across processes and
 * within one process, and the kernel drops it when the holder dies.  The
 * lock file descriptor is close-on-exec: children never inherit it. */

/* Waits up to wait_ms milliseconds for the lock.  0 with *handle set (0 or
 * more); -ETIMEDOUT when not obtained in time; another negative errno when
 * the lock file cannot be opened.  *handle is -1 unless the lock is held. */
int Get_File_Lock(const char *path, int wait_ms, int *handle);

/* Releases a lock obtained by Get_File_Lock.  0, or -EBADF for a handle
 * below 0. */
int Release_File_Lock(int handle);

/* ---- processes and time ---------------------------------------------- */

/* Reads the decimal process id in pid_file.  0 with *pid set when that
 * process exists (and is no zombie); -ESRCH when the file is missing, holds
 * no positive id, or the process is gone.  *pid is set whenever the file
 * names a positive id. */
int Check_Process(const char *pid_file, int *pid);

/* Sends SIGHUP to every process whose name equals name and that runs the
 * program exe (see Is_Process_Of).  Returns how many were signalled, or a
 * negative errno when the process table cannot be read. */
int Reload_Process_Of(const char *name, const char *exe);

/* 1 when the live process pid runs the program at exe (/proc/<pid>/exe; a
 * program file replaced since the process started still counts), 0 when it
 * does not or is gone, -EINVAL for a bad argument. */
int Is_Process_Of(int pid, const char *exe);

/* The parent process id of the live process pid in *ppid.  0, or -ESRCH
 * when there is no such process. */
int Get_Parent_Process(int pid, int *ppid);

/* Sleeps about ms milliseconds (restarted after signals). */
void Sleep_MSec(unsigned ms);

/* Milliseconds on the monotonic clock (for deadlines and durations). */
long long Monotonic_MSec(void);

/* ---- template text file ---------------------------------------------- */

struct _T_TEXT_FILE_CACHE_ {
    char *text;      /* NUL-terminated */
    size_t length;   /* bytes without the terminator */
    size_t capacity; /* bytes allocated for text */
};

/* A text held in memory for template filling. */
class O_TEXT_FILE {
public:
    O_TEXT_FILE();
    ~O_TEXT_FILE();
    O_TEXT_FILE(const O_TEXT_FILE &) = delete;
    O_TEXT_FILE &operator=(const O_TEXT_FILE &) = delete;

    /* Loads the file at path; size_hint is the growth expected from later
     * replacements (room is reserved for it).  flags must be 0.  0 or a
     * negative errno. */
    int Attach(const char *path, int flags, size_t size_hint);

    /* Replaces the first occurrence of placeholder by text (which may be
     * empty and longer than the hint allowed for).  0, -ENOENT when the
     * placeholder is not in the text, -EINVAL, -ENOMEM. */
    int Replace(const char *placeholder, const char *text);

    _T_TEXT_FILE_CACHE_ *cache; /* NULL until Attach succeeds */
};

/* Writes the cached text to path (created with mode 0600 or truncated),
 * flushes it to disk and closes it.  0 or a negative errno. */
int Flush_Text_Cache(const char *path, const _T_TEXT_FILE_CACHE_ *cache);

/* ---- network ----------------------------------------------------------
 * The NAS's ports are declared in /etc/nas.conf: section "Network", key
 * "Interfaces", a comma-separated list of section names in host order
 * ("Lan1,Lan2").  Each such section's "Label" is the label the user sees
 * ("LAN1"; the section name when missing) and its "Name" the device. */

#define NASPLAT_MAX_NETIF 64

struct _T_SYS_NET_INFO_ {
    int netif_count;
};

struct _T_SYS_NETIF_INFO_ {
    char label[64];   /* "LAN1", "LAN 1+2" */
    char section[64]; /* section of /etc/nas.conf: "Lan1" */
};

/* Fills info and the first info->netif_count entries of table (which has
 * NASPLAT_MAX_NETIF entries, all NULL) with heap records that the caller
 * frees.  0 or a negative errno (entries made before a failure stay in the
 * table for the caller to free). */
int Get_Net_Info(_T_SYS_NET_INFO_ *info, _T_SYS_NETIF_INFO_ **table);

/* Asks the kernel about device: *first is 1 when it exists, *second is 1
 * when it is up and running (carrier).  -ENODEV when there is no such
 * device, another negative errno on failure. */
int Probe_Netif_Status(const char *device, int *first, int *second);

/* The device's IPv4 address as dotted text ("0.0.0.0" when it has none).
 * 0 on success; a negative errno when there is no such device. */
int Get_If_Ip(const char *device, char *buffer, int size);

/* The host's serial number (DMI product serial, blanks trimmed, at most
 * size - 1 characters, possibly empty).  0, or a negative errno when it
 * cannot be read. */
int Probe_Host_Serial_Number(int size, char *buffer);

/* ---- shares and volumes -----------------------------------------------
 * Shares are declared in /etc/nas.conf, section "Shares": one pair per
 * share, the key its name and the value its absolute directory. */

/* Names the share that path lies in.  mode must be 1.  A path that is not
 * absolute, has "." or ".." components, or leaves its share through a
 * symbolic link lies in no share: -ENOENT.  A share whose own directory is
 * a link is taken as what it leads to; one that leads out of every other
 * share's directory (to "/", say) is no share to scan: -EXDEV, with its
 * name in buffer all the same. */
int Get_Share_Name_From_Path(int mode, const char *path, int size, char *buffer);

/* One declared share. */
struct nas_share {
    const char *name;
    const char *dir; /* its directory, without a repeated or trailing '/' */
    int leads_out;   /* its directory is a link that leads out of the other
                        shares (Get_Share_Name_From_Path answers -EXDEV) */
};

/* The declared shares whose directory exists, in the order declared: 0
 * with *list a new array of *count records (one block, texts included,
 * freed with free), or a negative errno (*list NULL). */
int List_Shares(nas_share **list, int *count);

/* 1 when a share of that exact name is declared, 0 when not, negative on a
 * read error. */
int Is_Share_Exist(const char *name);

/* Copies the share's directory into buffer.  0, -ENOENT when there is no
 * such share, -EOVERFLOW when it does not fit. */
int Get_Share_Path(const char *name, char *buffer, int size);

/* Records that the app key uses exactly these shares, replacing its earlier
 * record; count 0 clears it.  The record is kept in the state file
 * share-register.conf: a section per key, pairs "1", "2", ... with the
 * share names.  0 or a negative errno. */
int Set_Share_Register(const char *key, int count, char **names);

/* 1 when the file system holding path is mounted read-only, 0 when not, a
 * negative errno when path cannot be examined. */
int Is_File_System_Readonly(const char *path);

/* The space left to unprivileged writers on the file system holding path,
 * in KiB, through kb (0 on failure).  0 or a negative errno. */
int Get_Free_Space_Kb(const char *path, long long *kb);

#endif
