/*
 * mediatomb - keeps the media server running for the app.
 *
 *   mediatomb [-p PIDFILE] [-l LOG] [-a POSTSTART] DAEMON [ARGS...]
 *
 * Runs DAEMON with ARGS as its child.  While the child runs, PIDFILE (when
 * given) holds its id; it is removed as soon as the child has ended, so the
 * file tells whether the media server itself runs, not just this process.
 *
 * What it sees is recorded for the settings page (Set_Mediatomb_State):
 * starting, running once the daemon has answered on its address (a helper
 * process runs "POSTSTART answer MS" to wait for that, then "POSTSTART
 * flush MS" to carry out removals of scan folders that the media server
 * could not be told of earlier; without -a, running once the daemon says
 * in LOG that it is ready), failing when the daemon
 * keeps ending within seconds of its start (with its last error from LOG),
 * waiting while the bound interface is down or has no address.
 *
 * Before each start the media library is pruned of autoscan records that
 * would stop the daemon, and set aside when asked (Repair_Mediatomb_Library)
 * or when the daemon keeps failing on it; the daemon then builds it anew.
 *
 * SIGHUP restarts the child at once so that it reads its configuration
 * again; so does a change of the bound interface's address or a link that
 * comes back.  SIGTERM or SIGINT stops the child and exits.  A child that
 * ends on its own is started again after a pause that doubles from 1 s up
 * to 60 s, and drops back to 1 s once a child has run for a minute.  The
 * child gets SIGTERM if this process dies.  Messages go to standard error.
 */
#include "child.h"
#include "policy.h"
#include "fileio.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "daemonuser.h"
#include "drops.h"
#include "dropwatch.h"
#include "pending.h"
#include "folders.h"
#include "guard.h"
#include "logwriter.h"
#include "medialib.h"
#include "mtstate.h"
#include "netwatch.h"
#include "keep.h"
#include "sandbox.h"
#include "watches.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#define STOP_GRACE_MS 10000
#define STOP_LOOK_MS  10
/* A daemon that has not ended this long after SIGTERM while it streams
 * waits for that stream (a TV playing a film may hold it for an hour), or
 * for a connection that has asked nothing yet: it is ended at once.  (A
 * TV that only browses holds it for no time, and a daemon ended before it
 * is done must take in anew what it took in.) */
#define STOP_HELD_MS 300
/* A connection that has sent nothing for this long is paused or idle: a
 * change waits for no such one. */
#define PLAYING_QUIET_MS 3000
/* How long the helper waits for a newly started daemon's web interface. */
#define ANSWER_WAIT_MS 60000
#define FLUSH_WAIT_MS  30000
/* How long an answering daemon may take to say it is ready. */
#define READY_WAIT_MS 3000
#define READY_LOOK_MS 20
/* How often the bound interface is looked at while waiting for it, when
 * no change notice comes. */
#define NET_RECHECK_S 5
/* A running daemon is asked for its description this often; one that has
 * not given it within LOOK_WAIT_MS twice in a row hangs. */
#define LOOK_EVERY_S      10
#define LOOK_WAIT_MS      5000
#define LOOKS_MISSED_HUNG 2
/* A photo kept from the daemon that has not changed for this long since
 * it changed is looked at again. */
#define KEPT_SETTLE_S 5
/* A file the daemon reads this long to take it in holds up its library. */
#define SLOW_READ_S 60

/* The supervisor's whole state. */
struct supervisor {
    char **argv;            /* the daemon's command line */
    const char *pid_file;   /* the daemon's pid file, or NULL */
    const char *log;        /* where the daemon writes, or NULL */
    const char *post_start; /* the post-start program, or NULL */
    int log_pipe;           /* the pipe to the log's writer (our stderr), or -1 */
    const sigset_t *old_mask;
    pid_t child;                                       /* the daemon, or -1 */
    pid_t helper;                                      /* the helper watching its start, or -1 */
    pid_t guard;                                       /* the guard this process runs under, or 0 */
    time_t started;                                    /* when the child was started */
    off_t log_mark;                                    /* the log's size at that start */
    off_t read_to;                                     /* how far the log was looked through for a full disk */
    time_t restart_at;                                 /* when to start a child again (0: not timed) */
    time_t next_look;                                  /* when to ask the running daemon for an answer */
    int looks_missed;                                  /* answers it did not give, in a row */
    struct stat config;                                /* the configuration the child was started on */
    std::vector<kept_file> kept;                       /* files kept from the daemon */
    std::vector<std::pair<std::string, time_t>> reads; /* files it has open, since when */
    bool kept_read;                                    /* (the list kept between runs was read) */
    bool look_for_unfit;                               /* the daemon ended on a photo: look for those */
    run_record policy;                                 /* pauses, quick exits, whose library */
    bool change_waits;                                 /* a change waits for the TVs playing to end */
    std::string digest; /* of the files the child was started on, as changed since by folders dropped */
    drop_watch dropped; /* the folders dropped from the running child since */
    std::vector<std::string> dropped_paths; /* (those folders) */
    bool dropped_changed;                   /* something arrived there since, the daemon may have it */
    std::string address;                    /* the bound address the child was started on */
    std::string note;                       /* the library being built anew: the only note the page gets
                               while starting or running (it words it itself) */
};

static time_t now(void)
{
    return (time_t)(Monotonic_MSec() / 1000);
}

/* Is this process the supervisor that the main pid file names?  Only
 * that one keeps the daemon's pid file (and so a second supervisor,
 * started by mistake, never takes over the first one's record). */
static bool named_by_pid_file(void)
{
    int pid = 0;
    /* (the pid file names the guard, when one runs this process) */
    return Check_Process(KELVARA_MT_PID_FILE, &pid) == 0 && (pid == (int)getpid() || pid == (int)getppid());
}

/* Records the child's id (or removes the record when pid <= 0). */
static void record_child(const supervisor *s, pid_t pid)
{
    if (!s->pid_file || !named_by_pid_file()) return;
    if (pid <= 0) {
        unlink(s->pid_file);
        return;
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", (int)pid);
    Replace_Whole_File(s->pid_file, text, (size_t)len, 0644);
}

static void end_helper(supervisor *s)
{
    if (s->helper <= 0) return;
    kill(s->helper, SIGTERM);
    waitpid(s->helper, NULL, 0);
    s->helper = -1;
}

/* Forks a child that leaves with this process and gets the signals that
 * this process keeps blocked.  0 in the child, its pid in the parent. */
static pid_t fork_child(const supervisor *s)
{
    child_setup setup = {true, s->old_mask, CHILD_KEEP, CHILD_KEEP, CHILD_KEEP};
    return Fork_Child(&setup);
}

/* Runs "<post-start program> verb wait_ms" to its end (it ends with the
 * helper).  true when it exits 0. */
static bool post_start(const supervisor *s, const char *verb, int wait_ms)
{
    char ms[16];
    snprintf(ms, sizeof ms, "%d", wait_ms);
    pid_t pid = fork_child(s);
    if (pid == 0) {
        execl(s->post_start, s->post_start, verb, ms, (char *)NULL);
        _exit(127);
    }
    return pid > 0 && Wait_Child(pid) == 0;
}

/* Has the daemon said in its log that it is ready, within wait_ms? */
static bool said_ready(const supervisor *s, int wait_ms)
{
    /* (the page says running only from then on: looked at often) */
    for (int waited = 0; s->log && waited < wait_ms; waited += READY_LOOK_MS) {
        if (Daemon_Said_Ready(s->log, s->log_mark)) return true;
        usleep(READY_LOOK_MS * 1000);
    }
    return false;
}

/* A helper waits for the new daemon to answer, records it as running and
 * carries out pending removals. */
static void start_helper(supervisor *s)
{
    end_helper(s);
    pid_t pid = fork_child(s);
    if (pid != 0) {
        s->helper = pid;
        return;
    }
    /* not to be taken for the supervisor by name (reloads go by name) */
    prctl(PR_SET_NAME, "mediatomb-watch");
    /* the web interface answers before the daemon has loaded its library
       (which may still fail): running is an answer, and then the daemon's
       word that it is ready, or it still running a moment later */
    bool answered = s->post_start ? post_start(s, "answer", ANSWER_WAIT_MS) : said_ready(s, ANSWER_WAIT_MS);
    if (answered) {
        bool ready = !s->post_start || said_ready(s, READY_WAIT_MS);
        if (kill(s->child, 0) == 0) Set_Mediatomb_State(MT_STATE_RUNNING, (int)s->child, s->note.c_str());
        /* it has read its configuration (and the password in it) */
        if (ready && Hide_Daemon_Config() < 0)
            fprintf(stderr, "mediatomb: could not hide the daemon's configuration\n");
    }
    bool flushed = !s->post_start || post_start(s, "flush", FLUSH_WAIT_MS);
    /* whether the kernel can watch every folder the daemon now scans, and
       what in them it may not read */
    daemon_user user = daemon_user_find();
    Note_Watch_Needs(&user);
    _exit(flushed ? 0 : 1);
}

static off_t log_size(const supervisor *s)
{
    struct stat st;
    return s->log && stat(s->log, &st) == 0 ? st.st_size : 0;
}

/* The start of the earliest run since which one may have ended before its
 * library was in order, or 0 (KELVARA_MT_UNCLEAN). */
static time_t unclean_since(void)
{
    char *text = NULL;
    if (Read_Whole_File(KELVARA_MT_UNCLEAN, 64, &text, NULL) != 0) return 0;
    time_t since = (time_t)atoll(text);
    free(text);
    return since > 0 ? since : 0;
}

/* A run begins: until it ends in order (asked to stop, it exits), it may
 * leave its library out of order. */
static void run_begins(void)
{
    if (unclean_since()) return;
    char text[32];
    int len = snprintf(text, sizeof text, "%lld\n", (long long)time(NULL));
    if (Replace_Whole_File(KELVARA_MT_UNCLEAN, text, (size_t)len, 0644) != 0)
        fprintf(stderr, "mediatomb: cannot note the start of the run\n");
}

/* What is done to the library before a start (in the daemon's home, with
 * its rights), and what came of it. */
struct library_work {
    bool repair;          /* set aside as asked */
    std::string layout;   /* the layout of the import script */
    scan_folders folders; /* the scan folders the daemon is given */
    time_t since;         /* the start of a run that may not have ended in order, or 0 */
    bool copies;          /* photo conversion is on: the copies are kept */
    std::vector<std::pair<std::string, std::string>> renames; /* folders renamed: (old, new) */
};
#define LIBRARY_SET_ASIDE    1 /* as asked */
#define LIBRARY_OTHER_LAYOUT 2 /* set aside: laid out by another version */
#define LIBRARY_NOT_RENAMED  3 /* set aside: a folder's rename failed */

/* The renames noted since the last start, (old, new) in the order made,
 * a rename of a rename taken as one; only those the settings show (the
 * new name there, the old one not). */
static std::vector<std::pair<std::string, std::string>> noted_renames(const scan_folders &folders)
{
    std::vector<std::pair<std::string, std::string>> out;
    char *text = NULL;
    size_t len = 0;
    if (Read_Whole_File(KELVARA_MT_RENAMES, KELVARA_MT_RENAMES_MAX, &text, &len) != 0) return out;
    std::string all(text, len);
    free(text);
    auto named = [&](const std::string &name) {
        return std::any_of(folders.begin(), folders.end(), [&](const auto &f) { return f.first == name; });
    };
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = all.substr(at, end - at);
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string from = line.substr(0, tab), to = line.substr(tab + 1);
        auto earlier = std::find_if(out.begin(), out.end(), [&](const auto &r) { return r.second == from; });
        if (earlier != out.end()) earlier->second = to;
        else out.emplace_back(from, to);
    }
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const auto &r) { return r.first == r.second || !named(r.second) || named(r.first); }),
              out.end());
    return out;
}

static int prepare_library_job(void *arg)
{
    const library_work *w = (const library_work *)arg;
    int done = 0;
    if (w->repair) {
        if (Set_Media_Library_Aside(KELVARA_MT_DATABASE) == 0) done = LIBRARY_SET_ASIDE;
    } else if (Library_Layout_Changed(KELVARA_MT_DATABASE, w->layout, KELVARA_MT_LAYOUT) &&
               Set_Media_Library_Aside(KELVARA_MT_DATABASE) == 0) {
        done = LIBRARY_OTHER_LAYOUT;
    } else if (Rename_Library_Folders(KELVARA_MT_DATABASE, w->renames) < 0 &&
               Set_Media_Library_Aside(KELVARA_MT_DATABASE) == 0) {
        /* a folder left under its old name would keep what it had there */
        done = LIBRARY_NOT_RENAMED;
    }
    /* copies of photos for a conversion that is off: gone, with their items */
    if (!w->copies) Drop_Photo_Copies(KELVARA_MT_COPIES);
    int rc = Prune_Media_Library(KELVARA_MT_DATABASE, w->folders, w->since, w->copies);
    if (rc < 0) fprintf(stderr, "mediatomb: could not prune the media library (%d)\n", rc);
    rc = Split_Long_Lists(KELVARA_MT_DATABASE, LIST_MAX);
    if (rc < 0) fprintf(stderr, "mediatomb: could not split the long lists of the media library (%d)\n", rc);
    rc = Plain_Coverless_Albums(KELVARA_MT_DATABASE);
    if (rc < 0) fprintf(stderr, "mediatomb: could not mark the albums without a cover (%d)\n", rc);
    Prune_Thumbnails(KELVARA_MT_THUMBNAILS);
    /* built by this layout from now on */
    if (Note_Library_Layout(w->layout, KELVARA_MT_LAYOUT) < 0)
        fprintf(stderr, "mediatomb: could not note the media library's layout\n");
    return done;
}

static int set_aside_job(void *)
{
    return Set_Media_Library_Aside(KELVARA_MT_DATABASE);
}

static int restore_job(void *)
{
    return Restore_Media_Library(KELVARA_MT_DATABASE);
}

/* Makes the library fit to start on: set aside when asked, pruned (copies:
 * photo conversion is on, its JPEG copies are kept).  What is read of the
 * settings and the import script is read here; what is done in the
 * daemon's home, which its user may write (and so fill with links), is
 * done with that user's rights. */
static void prepare_library(supervisor *s, const daemon_user *user, bool copies)
{
    library_work w;
    w.copies = copies;
    w.repair = access(KELVARA_MT_REPAIR, F_OK) == 0;
    w.layout = Script_Layout(KELVARA_MT_IMPORT);
    w.since = unclean_since();
    int rc = Read_Scan_Folders(w.folders);
    if (rc < 0) fprintf(stderr, "mediatomb: cannot read the scan folders (%d)\n", rc);
    if (rc == 0) w.renames = noted_renames(w.folders);
    int done = Run_As_Daemon_User(user, prepare_library_job, &w);
    for (size_t i = 0; done == 0 && i < w.renames.size(); i++)
        fprintf(stderr, "mediatomb: folder \"%s\" renamed \"%s\" in the media library\n", w.renames[i].first.c_str(),
                w.renames[i].second.c_str());
    /* (carried out, or the library is built anew: none is left to do) */
    if (rc == 0 && done >= 0) {
        unlink(KELVARA_MT_RENAMES);
        Sync_Parent_Dir(KELVARA_MT_RENAMES);
    }
    if (done < 0) fprintf(stderr, "mediatomb: cannot look after the media library (%d)\n", done);
    if (done == LIBRARY_SET_ASIDE) {
        fprintf(stderr, "mediatomb: media library set aside as asked; it is built anew\n");
        s->note = "The media library is being built anew.";
        Policy_Library_Set_Aside(&s->policy);
    } else if (done == LIBRARY_NOT_RENAMED) {
        fprintf(stderr, "mediatomb: a renamed folder could not be renamed in the media library; it is built anew\n");
        s->note = "The media library is being built anew.";
    } else if (done == LIBRARY_OTHER_LAYOUT) {
        fprintf(stderr, "mediatomb: the media library was laid out by another version; it is built anew\n");
        s->note = "The media library is being built anew.";
    }
    if (w.repair) {
        unlink(KELVARA_MT_REPAIR);
        Sync_Parent_Dir(KELVARA_MT_REPAIR);
    }
}

static void schedule_restart(supervisor *s);

/* Files to keep from the daemon: those kept before that still must be,
 * and, after it ended on a photo, all photos it cannot read now. */
static void note_kept_files(supervisor *s, const daemon_user *user)
{
    if (!s->kept_read) s->kept = kept_files_read();
    s->kept_read = true;
    Recheck_Kept_Files(user, s->kept);
    if (s->look_for_unfit) {
        s->look_for_unfit = false;
        scan_folders folders;
        std::vector<kept_file> found;
        if (Read_Scan_Folders(folders) == 0 && Find_Unfit_Photos(user, folders, found) == 0) {
            for (const kept_file &p : found)
                if (std::none_of(s->kept.begin(), s->kept.end(), [&](const kept_file &k) { return k.path == p.path; }))
                    s->kept.push_back(p);
            fprintf(stderr, "mediatomb: the daemon ended on a photo it cannot read; %zu such kept from it%s%s\n",
                    s->kept.size(), s->kept.empty() ? "" : ", as ", s->kept.empty() ? "" : s->kept[0].path.c_str());
        }
    }
    if (kept_files_write(s->kept) < 0) fprintf(stderr, "mediatomb: cannot note the files kept from the daemon\n");
}

/* The daemon that was told to drop folders, and kept watching them, is
 * gone: when something arrived in them since, what it took in is taken
 * out again after the next start (as any removal still to be told). */
static void end_drops(supervisor *s)
{
    if (Drop_Watch_Changed(&s->dropped)) s->dropped_changed = true;
    Drop_Watch_End(&s->dropped);
    if (s->dropped_changed && removals_queue(s->dropped_paths) < 0)
        fprintf(stderr, "mediatomb: cannot note the folders to drop after the start\n");
    s->dropped_paths.clear();
    s->dropped_changed = false;
}

/* In the daemon's confinement, as its user: the keeper of the JPEG copies
 * of the photos TVs cannot show, which the daemon serves in their stead.
 * It ends with the daemon (the process that becomes it is its parent). */
static void start_photo_copies(const std::vector<std::string> &folders)
{
    child_setup setup = {true, NULL, CHILD_KEEP, CHILD_KEEP, CHILD_KEEP};
    if (Fork_Child(&setup) != 0) return;
    std::vector<const char *> args = {"kelvara-tojpeg", "--keep", KELVARA_MT_COPIES};
    for (const std::string &f : folders) args.push_back(f.c_str());
    args.push_back(NULL);
    execv(KELVARA_MT_TOJPEG, (char **)args.data());
    fprintf(stderr, "mediatomb: cannot run %s: %s\n", KELVARA_MT_TOJPEG, strerror(errno));
    _exit(127);
}

static const char k_szDiskFull[] = MT_DISK_FULL_NOTE;

/* Why the daemon may not be started now (its user missing, or unable to
 * reach its files; its disk full), or NULL. */
static const char *start_refused(const daemon_user *user)
{
    /* never as root: a daemon that cannot run with rights of its own is
       not started (tried again after a pause: a set-up being repaired) */
    if (!user->found) return MT_USER_MISSING_NOTE;
    if (!Daemon_User_Can_Run(user)) return MT_USER_BARRED_NOTE;
    long long free_kb = 0;
    if (Get_Free_Space_Kb(KELVARA_MT_HOME, &free_kb) == 0 && free_kb < KELVARA_MIN_FREE_KB) return k_szDiskFull;
    return NULL;
}

/* In the child: becomes the daemon, in a file system of its own, as its
 * user, confined (with the keeper of the photo copies beside it when
 * copies_from names folders).  parent: the supervisor. */
[[noreturn]] static void run_daemon(const supervisor *s, const daemon_user *user, pid_t parent,
                                    const std::vector<std::string> *copies_from)
{
    daemon_sandbox box;
    Sandbox_Prepare(&box);
    for (const kept_file &p : s->kept) box.unfit.push_back(p.path);
    /* nothing outside the shares is there for it, whatever a link in
       them leads to */
    int mounted = Sandbox_Mount(&box);
    if (mounted < 0) {
        fprintf(stderr, "mediatomb: cannot give the daemon a file system of its own: %s\n", strerror(-mounted));
        _exit(126);
    }
    /* never as root */
    if (Become_Daemon_User(user) != 0) {
        fprintf(stderr, "mediatomb: cannot become %s: %s\n", KELVARA_MT_USER, strerror(errno));
        _exit(126);
    }
    /* and it opens nothing else, where the kernel has Landlock */
    int confined = Sandbox_Enter(&box);
    if (confined < 0) {
        fprintf(stderr, "mediatomb: cannot confine the daemon: %s\n", strerror(-confined));
        _exit(126);
    }
    if (confined == 1 && mounted == 1)
        fprintf(stderr, "mediatomb: no Landlock and no rights to mount: the daemon is not confined\n");
    /* (a change of identity clears the parent-death signal) */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    if (copies_from) start_photo_copies(*copies_from);
    execv(s->argv[0], s->argv);
    fprintf(stderr, "mediatomb: cannot run %s: %s\n", s->argv[0], strerror(errno));
    _exit(127);
}

/* The daemon is started (pid, or a negative errno when it could not be):
 * it is recorded and watched from now on. */
static void child_started(supervisor *s, pid_t pid)
{
    s->child = pid;
    s->started = now();
    s->next_look = s->started + LOOK_EVERY_S;
    s->looks_missed = 0;
    s->reads.clear();
    if (pid < 0) {
        fprintf(stderr, "mediatomb: fork: %s\n", strerror(-pid));
        s->restart_at = now() + s->policy.backoff;
        return;
    }
    record_child(s, pid);
    run_begins();
    if (!Policy_Failing(&s->policy)) Set_Mediatomb_State(MT_STATE_STARTING, (int)pid, s->note.c_str());
    start_helper(s);
}

static void start_child(supervisor *s)
{
    s->restart_at = 0;
    /* whatever waited is read now */
    if (s->change_waits) unlink(KELVARA_MT_WAITS);
    s->change_waits = false;
    s->address = Bound_Address();
    if (s->address.empty()) {
        /* binding would fail: wait for the network instead of counting failures */
        Set_Mediatomb_State(MT_STATE_WAITING, 0, NULL);
        s->child = -1;
        return;
    }
    daemon_user user = daemon_user_find();
    int prepared = Prepare_Daemon_Files(&user);
    if (prepared < 0) fprintf(stderr, "mediatomb: cannot prepare the daemon's files (%d)\n", prepared);
    /* (read before the daemon's file system hides the settings) */
    std::vector<std::string> copies_from;
    bool copies = Photo_Copies_Wanted(copies_from);
    /* (in the daemon's home, which is there from now on) */
    if (user.found) prepare_library(s, &user, copies);
    if (user.found) note_kept_files(s, &user);
    const char *refused = start_refused(&user);
    if (refused) {
        fprintf(stderr, "mediatomb: not started: %s\n", refused);
        Set_Mediatomb_State(MT_STATE_FAILING, 0, refused);
        s->child = -1;
        schedule_restart(s);
        return;
    }
    s->log_mark = s->read_to = log_size(s);
    if (stat(KELVARA_MT_CONFIG, &s->config) != 0) memset(&s->config, 0, sizeof s->config);
    /* the new daemon reads the files as they are: no folder dropped from it */
    s->digest = drops_live_digest();
    drops_forget();
    pid_t self = getpid();
    pid_t pid = fork_child(s);
    if (pid == 0) run_daemon(s, &user, self, copies ? &copies_from : NULL);
    child_started(s, pid);
}

/* Sends SIGTERM, waits up to STOP_GRACE_MS (STOP_HELD_MS while a
 * connection holds it: Holding_Connections), then SIGKILL.  Its library
 * stays whole (SQLite's journal), and what it had not laid out is taken in
 * anew at the next start (it did not end in order). */
static void stop_child(supervisor *s)
{
    end_helper(s);
    end_drops(s);
    record_child(s, -1);
    pid_t pid = s->child;
    s->child = -1;
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    /* (looked at often: the next start waits on this one's end) */
    int waited = 0;
    for (; waited < STOP_GRACE_MS; waited += STOP_LOOK_MS) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            /* in order: what it had taken in it had laid out */
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                unlink(KELVARA_MT_UNCLEAN);
                Sync_Parent_Dir(KELVARA_MT_UNCLEAN);
            }
            return;
        }
        if (waited >= STOP_HELD_MS && Holding_Connections(KELVARA_MT_WEB_PORT, STOP_HELD_MS) > 0) {
            fprintf(stderr, "mediatomb: the daemon waited for a connection to end (a TV playing, or one that asked "
                            "nothing); ended at once\n");
            break;
        }
        usleep(STOP_LOOK_MS * 1000);
    }
    fprintf(stderr, "mediatomb: the daemon had not ended %d ms after it was told to: killed\n", waited);
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

/* A fresh start, asked for or because the network changed: the count of
 * failures starts over. */
static void restart_now(supervisor *s)
{
    stop_child(s);
    Policy_Fresh_Start(&s->policy);
    s->note.clear();
    start_child(s);
}

/* Notes again, aside, what the kernel has to watch for the folders that
 * are left (the walk may take a while). */
static void note_watch_needs_aside(const supervisor *s)
{
    if (fork_child(s) != 0) return;
    daemon_user user = daemon_user_find();
    Note_Watch_Needs(&user);
    _exit(0);
}

/* A change that only took folders off the running daemon, which has
 * dropped their containers already (drops.h): it serves what the files
 * now say, and is not restarted; the folders, which it still watches, are
 * watched instead.  True when the change was that. */
static bool take_up_drops(supervisor *s)
{
    std::vector<std::string> paths, serving_photos;
    time_t told = 0;
    const std::string now_digest = drops_live_digest();
    if (s->child <= 0 || !drops_follow(s->digest, now_digest, paths, &told)) return false;
    /* (what the daemon takes in from them meanwhile goes after its next
       start, whenever that is) */
    for (const std::string &path : paths)
        if (std::find(s->dropped_paths.begin(), s->dropped_paths.end(), path) == s->dropped_paths.end())
            s->dropped_paths.push_back(path);
    int rc = Drop_Watch_Add(&s->dropped, paths, told - DROPS_MARGIN_S, Photo_Copies_Wanted(serving_photos));
    if (rc != 0) {
        fprintf(stderr, "mediatomb: a folder taken off the daemon may still reach it (%d): restarting\n", rc);
        s->dropped_changed = true;
        return false;
    }
    /* (the files the notes were followed to: a change made since is none
       of them, and is taken up by its own reload) */
    s->digest = now_digest;
    if (stat(KELVARA_MT_CONFIG, &s->config) != 0) memset(&s->config, 0, sizeof s->config);
    fprintf(stderr, "mediatomb: %zu folder(s) taken off the running daemon: not restarted\n", paths.size());
    note_watch_needs_aside(s);
    return true;
}

/* A change to take up (SIGHUP), or one waiting, looked at again: the
 * daemon is restarted now unless a TV plays from it, when the change waits
 * for the playing to end, or for the page's "apply now". */
static void take_up_change(supervisor *s)
{
    bool forced = unlink(KELVARA_MT_APPLY_NOW) == 0;
    if (!forced && !s->change_waits && take_up_drops(s)) return;
    if (!forced && s->child > 0 && Playing_Connections(KELVARA_MT_WEB_PORT, PLAYING_QUIET_MS) > 0) {
        if (!s->change_waits) {
            fprintf(stderr, "mediatomb: a TV is playing: the change is taken up when it ends\n");
            if (Replace_Whole_File(KELVARA_MT_WAITS, "1\n", 2, 0644) < 0)
                fprintf(stderr, "mediatomb: cannot note that a change waits\n");
        }
        s->change_waits = true;
        return;
    }
    if (s->change_waits) fprintf(stderr, "mediatomb: taking up the change that waited\n");
    restart_now(s);
}

/* Something arrived in a folder taken off the running daemon, which would
 * take it in: it is restarted (as any change is) to stop watching there. */
static void dropped_folder_changed(supervisor *s)
{
    if (!Drop_Watch_Changed(&s->dropped) || s->digest.empty() || s->child <= 0) return;
    fprintf(stderr, "mediatomb: a folder taken off the daemon has changed: restarting it\n");
    s->dropped_changed = true;
    s->digest.clear();
    take_up_change(s);
}

static void schedule_restart(supervisor *s)
{
    s->restart_at = now() + Policy_Next_Pause(&s->policy);
}

/* The child has ended on its own (status as waitpid gave it). */
static void child_ended(supervisor *s, int status)
{
    end_helper(s);
    end_drops(s);
    record_child(s, -1);
    s->child = -1;
    time_t ran = now() - s->started;
    /* (its last words may still be on their way to the log) */
    if (s->log_pipe >= 0) Wait_Log_Written(s->log_pipe, s->log, 1000);
    std::string error = s->log ? Last_Daemon_Error(s->log, s->log_mark) : "";
    if (WIFSIGNALED(status)) {
        /* a crash: what it said as it went down (not a line of its own
           log, "terminate called after ..."), and how it ended */
        std::string words = s->log ? Last_Daemon_Words(s->log, s->log_mark) : "";
        if (!words.empty()) error = words;
        if (Ended_On_A_Photo(words)) s->look_for_unfit = true;
        error +=
            std::string(error.empty() ? "" : " ") + "(the media server crashed: " + strsignal(WTERMSIG(status)) + ")";
    }
    fprintf(stderr, "mediatomb: %s ended (status %d) after %ld s\n", s->argv[0],
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), (long)ran);
    end_step step = Policy_Daemon_Ended(&s->policy, (long)ran, Is_Library_Error(error));
    /* (a run that lasted: whatever failed before is over) */
    if (s->policy.quick_exits == 0) s->note.clear();
    if (Bound_Address().empty()) {
        Set_Mediatomb_State(MT_STATE_WAITING, 0, NULL);
        return; /* the network's return starts it */
    }
    daemon_user user = daemon_user_find();
    if (step == END_SET_ASIDE && Run_As_Daemon_User(&user, set_aside_job, NULL) == 0) {
        fprintf(stderr, "mediatomb: the daemon fails on its library (%s); set aside, built anew\n", error.c_str());
        Policy_Library_Set_Aside(&s->policy);
        s->note = "The media library was damaged and is being built anew (" + error + ").";
        start_child(s);
        return;
    }
    if (step == END_PUT_BACK && Run_As_Daemon_User(&user, restore_job, NULL) == 0) {
        /* a library built anew did not help: the old one was not at fault
           and is put back, with all the owner's places in it */
        fprintf(stderr, "mediatomb: a new library did not help (%s); the previous one is put back\n", error.c_str());
        Policy_Library_Put_Back(&s->policy);
        s->note.clear();
    }
    if (Policy_Failing(&s->policy)) /* the daemon's own words, or none: the page says the rest */
        Set_Mediatomb_State(MT_STATE_FAILING, 0, error.c_str());
    else Set_Mediatomb_State(MT_STATE_STARTING, 0, s->note.c_str());
    schedule_restart(s);
}

/* Follows the files of the scan folders the daemon has open: one it has
 * read for SLOW_READ_S without having it in its library (so it is taking
 * it in, not playing it to a TV) holds up everything else it would take
 * in; it is kept from the daemon, which is started again without it. */
static void watch_reads(supervisor *s)
{
    scan_folders folders;
    if (Read_Scan_Folders(folders) < 0) return;
    std::vector<std::string> open = Daemon_Open_Files(s->child, folders);
    time_t t = now();
    std::vector<std::pair<std::string, time_t>> reads;
    for (const std::string &path : open) {
        auto was = std::find_if(s->reads.begin(), s->reads.end(),
                                [&](const std::pair<std::string, time_t> &r) { return r.first == path; });
        reads.emplace_back(path, was == s->reads.end() ? t : was->second);
    }
    s->reads = reads;
    daemon_user user = daemon_user_find();
    for (const auto &r : s->reads) {
        kept_file f;
        if (t - r.second < SLOW_READ_S || In_Media_Library(&user, r.first) || !Kept_File_Now(r.first, KEPT_SLOW, &f))
            continue;
        fprintf(stderr, "mediatomb: the daemon has read %s for %ld s to take it in: kept from it, started again\n",
                r.first.c_str(), (long)(t - r.second));
        s->kept.push_back(f);
        if (kept_files_write(s->kept) < 0) fprintf(stderr, "mediatomb: cannot note the files kept from the daemon\n");
        restart_now(s);
        return;
    }
}

/* Asks the running daemon for its description (once its helper is done:
 * it answered, or never did).  One that no longer answers (stopped, stuck)
 * is killed and started again at once, with a note for the page. */
static void look_at_daemon(supervisor *s)
{
    s->next_look = now() + LOOK_EVERY_S;
    if (Daemon_Answers(s->address, KELVARA_MT_WEB_PORT, LOOK_WAIT_MS)) {
        s->looks_missed = 0;
        /* a file kept from it that is whole by now is taken in */
        if (!s->kept.empty() && Kept_File_Settled(s->kept, KEPT_SETTLE_S)) {
            fprintf(stderr, "mediatomb: a file kept from the daemon has changed: restarting to take it in\n");
            restart_now(s);
            return;
        }
        watch_reads(s);
        return;
    }
    if (++s->looks_missed < LOOKS_MISSED_HUNG) {
        s->next_look = now(); /* again at once */
        return;
    }
    fprintf(stderr, "mediatomb: the daemon has not answered for %d s: killed and started again\n",
            LOOKS_MISSED_HUNG * LOOK_WAIT_MS / 1000);
    record_child(s, -1);
    pid_t pid = s->child;
    s->child = -1;
    /* (it may not be able to act on anything gentler) */
    kill(pid, SIGKILL);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {}
    end_drops(s);
    s->note = MT_HUNG_NOTE;
    start_child(s);
}

/* A change whose maker was cut off before it had the server reload (its
 * mark left behind): the running daemon is restarted when the
 * configuration is not the one it was started on. */
static void take_up_cut_change(supervisor *s)
{
    int pid = 0;
    if (s->child <= 0 || Check_Process(KELVARA_MT_CHANGE, &pid) == 0 || pid <= 0) return;
    unlink(KELVARA_MT_CHANGE);
    struct stat st;
    if (stat(KELVARA_MT_CONFIG, &st) != 0 ||
        (st.st_ino == s->config.st_ino && st.st_mtim.tv_sec == s->config.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec == s->config.st_mtim.tv_nsec))
        return;
    fprintf(stderr, "mediatomb: a change was cut off before the server took it up: restarting\n");
    restart_now(s);
}

/* Collects ended children: the daemon, the helper. */
static void reap(supervisor *s)
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == s->helper) s->helper = -1;
        else if (pid == s->child) child_ended(s, status);
    }
}

/* The network changed: a daemon bound to an address that is gone (or on
 * a link that came back) starts again at once. */
static void network_changed(supervisor *s)
{
    std::string address = Bound_Address();
    if (address == s->address && (s->child > 0 || s->restart_at || address.empty())) return;
    if (address.empty()) {
        stop_child(s);
        s->address.clear();
        s->restart_at = 0;
        Set_Mediatomb_State(MT_STATE_WAITING, 0, NULL);
        return;
    }
    fprintf(stderr, "mediatomb: bound address now %s: restarting\n", address.c_str());
    restart_now(s);
}

/* A stop asked for, or the guard gone?  The guard passes the owner's stop
 * on and waits for this process; a guard that was killed sends nothing
 * (the kernel's parent-death signal is what came).  The server then stays
 * up: this process carries on unguarded and the pid file names it, so
 * that stops, reloads and the page find it.  True for a stop. */
static bool stop_asked(supervisor *s)
{
    if (s->guard <= 0 || getppid() == s->guard) return true;
    s->guard = 0;
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (Replace_Whole_File(KELVARA_MT_PID_FILE, text, (size_t)len, 0644) != 0) return true;
    fprintf(stderr, "mediatomb: the guard was ended; the supervisor carries on without it\n");
    return false;
}

static int parse_args(supervisor *s, int argc, char **argv)
{
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-p") == 0) s->pid_file = argv[i + 1];
        else if (strcmp(argv[i], "-l") == 0) s->log = argv[i + 1];
        else if (strcmp(argv[i], "-a") == 0 && argv[i + 1][0] == '/') s->post_start = argv[i + 1];
        else break;
    }
    if (i >= argc || argv[i][0] != '/') return -1;
    s->argv = argv + i;
    return 0;
}

/* Sends everything written from now on (the daemon's output, ours, our
 * helpers') to the log through the one process that writes it.  false when
 * that cannot be. */
static bool output_to_log_writer(supervisor *s)
{
    s->log_pipe = Start_Log_Writer(s->log);
    if (s->log_pipe >= 0 && (dup2(s->log_pipe, STDOUT_FILENO) < 0 || dup2(s->log_pipe, STDERR_FILENO) < 0)) {
        fprintf(stderr, "mediatomb: cannot send output to the log's writer: %s\n", strerror(errno));
        return false;
    }
    if (s->log_pipe >= 0) {
        close(s->log_pipe);
        s->log_pipe = STDERR_FILENO;
    }
    return true;
}

/* The supervisor before its first start: nothing running, nothing timed. */
static void init_supervisor(supervisor *s, const sigset_t *old_mask)
{
    s->old_mask = old_mask;
    s->child = s->helper = -1;
    int named = 0;
    s->guard =
        s->pid_file && Check_Process(KELVARA_MT_PID_FILE, &named) == 0 && named == (int)getppid() ? getppid() : 0;
    s->started = now();
    s->log_mark = s->read_to = 0;
    s->restart_at = 0;
    s->next_look = 0;
    s->kept_read = false;
    s->look_for_unfit = false;
    s->looks_missed = 0;
    Policy_Fresh_Start(&s->policy);
    s->change_waits = false;
    s->dropped_changed = false;
    unlink(KELVARA_MT_WAITS);
    unlink(KELVARA_MT_APPLY_NOW);
}

/* What is looked at once a second, or when a signal or a change of the
 * network comes: the daemon's log and disk, a start that is due, a look at
 * the running daemon, and changes to take up. */
static void every_round(supervisor *s)
{
    /* one warning per file per scan can fill a disk within hours (the
       log's writer keeps it within bounds; without one, it is cut
       here, losing what is written in the moment of the cut) */
    if (s->log_pipe < 0 && s->log) {
        int fd = open(s->log, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 && Keep_Log_Bounded(fd, s->log) == 1) s->log_mark = s->read_to = 0;
        if (fd >= 0) close(fd);
    }
    /* a daemon whose disk is full keeps answering, with a library
       that takes in nothing more and drops nothing: it is stopped,
       and started again once there is room */
    if (s->child > 0 && s->log && Daemon_Said_Disk_Full(s->log, s->read_to)) {
        fprintf(stderr, "mediatomb: the daemon's disk is full: stopped until there is room\n");
        stop_child(s);
        Set_Mediatomb_State(MT_STATE_FAILING, 0, k_szDiskFull);
        schedule_restart(s);
    }
    s->read_to = log_size(s);
    time_t t = now();
    if (s->child <= 0 && s->restart_at && t >= s->restart_at) start_child(s);
    if (s->child > 0 && s->helper <= 0 && t >= s->next_look) look_at_daemon(s);
    take_up_cut_change(s);
    if (s->change_waits) take_up_change(s);
    /* without change notices, the interface is looked at now and then */
    if (s->child <= 0 && !s->restart_at && t % NET_RECHECK_S == 0) network_changed(s);
}

int main(int argc, char **argv)
{
    /* -g first: this process guards the supervisor, which runs as its
       child with the other arguments */
    if (argc > 1 && strcmp(argv[1], "-g") == 0) {
        argv[1] = argv[0];
        return Run_Guard(argv + 1);
    }
    supervisor s;
    s.pid_file = NULL;
    s.log = NULL;
    s.post_start = NULL;
    if (parse_args(&s, argc, argv) != 0) {
        fprintf(stderr,
                "usage: mediatomb [-g] [-p PIDFILE] [-l LOG] [-a /path/to/poststart] /path/to/daemon [ARGS...]\n");
        return 2;
    }
    /* the control script names the supervisor it starts in the main pid
       file; any other (a start that raced another) leaves at once */
    if (s.pid_file && !named_by_pid_file()) {
        fprintf(stderr, "mediatomb: another supervisor is named in %s; leaving\n", KELVARA_MT_PID_FILE);
        return 0;
    }
    if (!output_to_log_writer(&s)) return 1;
    sigset_t mask, old_mask;
    sigemptyset(&mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);
    /* (a starter may have handed these in blocked; the daemon gets them
       as they normally are) */
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigdelset(&old_mask, sig);
    int sig_fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sig_fd < 0) {
        /* without it a stop would never be heard: better not to run */
        fprintf(stderr, "mediatomb: signalfd: %s\n", strerror(errno));
        return 1;
    }
    int net_fd = Open_Net_Watch();
    init_supervisor(&s, &old_mask);
    start_child(&s);

    for (;;) {
        struct pollfd fds[3] = {{sig_fd, POLLIN, 0}, {s.dropped.fd, POLLIN, 0}, {net_fd, POLLIN, 0}};
        poll(fds, net_fd >= 0 ? 3 : 2, 1000);
        struct signalfd_siginfo info;
        while (read(sig_fd, &info, sizeof info) == (ssize_t)sizeof info) {
            if ((info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) && stop_asked(&s)) {
                stop_child(&s);
                unlink(KELVARA_MT_STATE);
                unlink(KELVARA_MT_WAITS);
                return 0;
            }
            if (info.ssi_signo == SIGHUP) take_up_change(&s);
        }
        reap(&s);
        if (fds[1].revents & POLLIN) dropped_folder_changed(&s);
        if (net_fd >= 0 && (fds[2].revents & POLLIN)) {
            Drain_Net_Watch(net_fd);
            network_changed(&s);
        }
        every_round(&s);
    }
}
