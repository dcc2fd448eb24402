/*
 * kelvara-setup - run by the app package on install and upgrade.
 *
 *   kelvara-setup -install   seed the settings: server enabled, named after
 *                            the NAS, bound to its first interface, the
 *                            shares "Media" and "Music" as scan folders
 *                            (those of them the NAS has)
 *   kelvara-setup -upgrade   migrate the interface label of older versions,
 *                            move an older media library to the media
 *                            server's home and regenerate its files
 *
 * Both make the media server's own user when it is missing.
 *
 * Prints nothing; the exit value is 0 or the negative result (modulo 256).
 */
#include "child.h"
#include "kelvara.h"
#include "fileio.h"
#include "hostsvc.h"
#include "nasconf.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string.h>
#include <strings.h>

#define DEFAULT_SERVER_NAME "Varnel NAS"
#define DEFAULT_LABEL       "LAN1"
#define NAME_BUFFER         513
#define UNINSTALL_STOP_MS   15000

static int add_share(const char *share, char *buffer)
{
    int rc = Get_Share_Path(share, buffer, NAME_BUFFER);
    /* a NAS whose shares are named otherwise is set up all the same, with
       no folder seeded */
    if (rc == -ENOENT) return 0;
    if (rc < 0) return rc;
    return Add_Upnp_Scan_Pair(share, buffer, 1, 2);
}

/* Runs a system tool from /usr/sbin directly (no shell), its output
 * dropped; its exit status, or -1. */
static int run_sbin(const char *tool, char *const argv[])
{
    char *const envp[] = {(char *)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
    child_setup setup = {false, NULL, CHILD_KEEP, CHILD_NULL, CHILD_NULL};
    int rc = Run_Child(tool, argv, envp, &setup);
    return rc < 0 ? -1 : rc;
}

/* The media server's own user and group: made on the NAS when missing.  A
 * build with a test root never makes users: its media server runs as a
 * user every system has. */
static void make_daemon_user(void)
{
    if (KELVARA_SYSROOT[0] || getpwnam(KELVARA_MT_USER)) return;
    char *const argv[] = {(char *)"useradd",       (char *)"--system",
                          (char *)"--user-group",  (char *)"--no-create-home",
                          (char *)"--home-dir",    (char *)KELVARA_MT_HOME,
                          (char *)"--shell",       (char *)"/usr/sbin/nologin",
                          (char *)KELVARA_MT_USER, NULL};
    run_sbin("/usr/sbin/useradd", argv);
}

/* Removes that user again (its group goes with it); never in a build with
 * a test root, whose media server ran as a user of the system's own. */
static void remove_daemon_user(void)
{
    if (KELVARA_SYSROOT[0] || !getpwnam(KELVARA_MT_USER)) return;
    char *const argv[] = {(char *)"userdel", (char *)KELVARA_MT_USER, NULL};
    run_sbin("/usr/sbin/userdel", argv);
}

/* The kernel's limit of inotify watches: the media server watches every
 * directory of its scan folders, and the usual default (8,192) is soon
 * outgrown on a NAS.  Raised in a file of the app's own, which uninstall
 * removes, and applied at once (a build with a test root only writes the
 * file under its root). */
#define WATCH_LIMIT       524288
#define WATCH_SYSCTL_FILE KELVARA_SYSROOT "/etc/sysctl.d/60-kelvara-inotify.conf"
#define WATCH_PROC_FILE   "/proc/sys/fs/inotify/max_user_watches"

static void raise_watch_limit(void)
{
    long now = 0;
    FILE *f = fopen(WATCH_PROC_FILE, "re");
    if (f) {
        if (fscanf(f, "%ld", &now) != 1) now = 0;
        fclose(f);
    }
    if (now >= WATCH_LIMIT) return;
    char text[128];
    int n = snprintf(text, sizeof text,
                     "# the media server app watches every folder it scans\nfs.inotify.max_user_watches = %d\n",
                     WATCH_LIMIT);
    mkdir(KELVARA_SYSROOT "/etc/sysctl.d", 0755);
    if (Replace_Whole_File(WATCH_SYSCTL_FILE, text, (size_t)n, 0644) != 0) return;
    if (KELVARA_SYSROOT[0]) return;
    f = fopen(WATCH_PROC_FILE, "we");
    if (f) {
        fprintf(f, "%d\n", WATCH_LIMIT);
        fclose(f);
    }
}

/* Libraries of earlier versions lay beside the settings: they move to the
 * media server's home, which it owns. */
static void move_old_library(void)
{
    static const char *const k_aszFiles[] = {"mediatomb.db", "mediatomb.db-journal"};
    mkdir(KELVARA_APP_DIR "/var", 0755);
    mkdir(KELVARA_MT_HOME, 0750);
    for (const char *file : k_aszFiles) {
        std::string from = std::string(KELVARA_APP_DIR "/etc/") + file;
        std::string to = std::string(KELVARA_MT_HOME "/") + file;
        if (access(to.c_str(), F_OK) != 0) rename(from.c_str(), to.c_str());
    }
}

static int install(void)
{
    make_daemon_user();
    raise_watch_limit();
    char buffer[NAME_BUFFER];
    const char *name = DEFAULT_SERVER_NAME;
    if (Get_Nas_Conf_String("Basic", "Hostname", NAME_BUFFER, buffer) >= 0) name = buffer;
    _t_avail_if_ *ifs = NULL;
    const char *label = Get_Avail_If_List(&ifs) > 0 ? ifs->if_name : DEFAULT_LABEL;

    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.enable = 1;
    record.transcode = 0;
    record.server_name = (char *)name;
    record.if_name = (char *)label;
    int rc = Update_Upnp_Conf(
        &record, UPNP_CONF_ENABLE | UPNP_CONF_TRANSCODE | UPNP_CONF_SERVER_NAME | UPNP_CONF_BIND_IF, NULL, 1);
    Release_Avail_If_List(ifs);
    /* without an interface to bind to nothing can be stored */
    if (rc == -ENODEV) return rc;

    add_share("Media", buffer);
    return add_share("Music", buffer);
}

/* Interface labels of older versions and their present form. */
static const struct {
    const char *old_label, *label;
} k_aLabels[] = {{"Lan1", "LAN1"}, {"Lan2", "LAN2"}, {"Lagg1", "LAN 1+2"}};

static int upgrade(void)
{
    make_daemon_user();
    move_old_library();
    char *stored = NULL;
    int length = 0;
    const char *label = NULL;
    if (Get_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, KELVARA_KEY_IF_NAME, &length, &stored) <
        0) {
        label = DEFAULT_LABEL;
    } else {
        for (const auto &l : k_aLabels)
            if (strcmp(stored, l.old_label) == 0) label = l.label;
    }
    if (label) {
        /* under the settings lock, so no concurrent change is lost */
        int lock = -1;
        if (Get_File_Lock(KELVARA_CONF_PATH, KELVARA_LOCK_WAIT, &lock) == 0) {
            Set_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, KELVARA_KEY_IF_NAME, label);
            Release_File_Lock(lock);
        }
    }
    free(stored);

    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.enable = 1;
    return Update_Upnp_Conf(&record, UPNP_CONF_ENABLE, NULL, 1);
}

/* Before the package's files go: the media server stops (its supervisor
 * with it) and its user is removed.  The settings and the media library
 * stay with the app's folder, for whoever removes or keeps it. */
static int uninstall(void)
{
    int rc = Stop_Mediatomb(UNINSTALL_STOP_MS);
    remove_daemon_user();
    unlink(WATCH_SYSCTL_FILE);
    return rc < 0 ? rc : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) return -EINVAL;
    if (strcasecmp(argv[1], "-install") == 0) return install();
    if (strcasecmp(argv[1], "-upgrade") == 0) return upgrade();
    if (strcasecmp(argv[1], "-uninstall") == 0) return uninstall();
    return -EINVAL;
}
