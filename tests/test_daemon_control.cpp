/* The real media server under the library's control, inside a network
 * namespace of the test's own. */
#include "daemon.h"
#include "kelvara.h"
#include "mtstate.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <string>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string config(const std::string &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<config version=\"2\" xmlns=\"http://mediatomb.cc/config/2\">\n"
           "<server>\n"
           "<ui enabled=\"yes\"><accounts enabled=\"yes\" session-timeout=\"30\">"
           "<account user=\"mediatomb\" password=\"pw\"/></accounts></ui>\n"
           "<name>" +
           name +
           "</name>\n"
           "<udn>uuid:5e1f0c1a-0000-4000-8000-000000000001</udn>\n"
           "<home>" KELVARA_MT_HOME "</home>\n"
           "<webroot>/usr/share/gerbera/web</webroot>\n"
           "<interface>kv0</interface><port>49152</port>\n"
           "<storage><sqlite3 enabled=\"yes\"><database-file>mediatomb.db</database-file>"
           "</sqlite3></storage>\n"
           "</server>\n"
           "<import hidden-files=\"no\"><scripting script-charset=\"UTF-8\">"
           "<virtual-layout type=\"builtin\"/></scripting></import>\n"
           "</config>\n";
}

/* Runs the supervisor with a stand-in daemon (a shell script), its output
 * going to the log as the control script has it; returns its pid. */
pid_t start_stand_in(const std::string &script)
{
    Write_File(KELVARA_MT_LOG, "");
    pid_t pid = fork();
    if (pid == 0) {
        int log = open(KELVARA_MT_LOG, O_WRONLY | O_APPEND);
        dup2(log, 2);
        execl(KELVARA_MT_SUPERVISOR, "mediatomb", "-l", KELVARA_MT_LOG, "/bin/sh", "-c", script.c_str(), (char *)NULL);
        _exit(127);
    }
    return pid;
}

class DaemonControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
        Reset_Root();
        Install_Control();
        Write_File(KELVARA_CONF_PATH, "[Global]\nIfName=LAN1\nIfDev=kv0\n");
    }
};

TEST_F(DaemonControl, StartReloadStop)
{
    Write_File(KELVARA_MT_CONFIG, config("First Name"));

    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
    ASSERT_EQ(0, Start_Mediatomb(8000));
    EXPECT_EQ(EALREADY, Start_Mediatomb(8000));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "<friendlyName>First Name<", 30));
    std::string supervisor = Pids_Named("mediatomb");
    EXPECT_FALSE(supervisor.empty());

    /* a reload makes the daemon read its new configuration */
    Write_File(KELVARA_MT_CONFIG, config("Second Name"));
    EXPECT_EQ(0, Reload_Mediatomb(1));
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "<friendlyName>Second Name<", 30));
    EXPECT_EQ(supervisor, Pids_Named("mediatomb")) << "the supervisor keeps its id";
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());

    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
    EXPECT_EQ("", Pids_Named("mediatomb"));
    EXPECT_EQ("", Pids_Named("gerbera"));
    EXPECT_EQ("", Daemon_Get("/description.xml"));
    EXPECT_EQ(ESRCH, Stop_Mediatomb(1000));

    /* stopped and not to be started: the reload only asks the host */
    EXPECT_EQ(0, Reload_Mediatomb(0));
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
}

TEST_F(DaemonControl, ReloadReachesOnlyThisInstallation)
{
    Write_File(KELVARA_MT_CONFIG, config("Ours"));
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Ours", 30));
    std::string ours = Read_File(KELVARA_MT_DAEMON_PID_FILE);

    /* another installation's process of the same name: a program that a
       SIGHUP would end */
    std::string other = At("/other/bin/mediatomb");
    Write_File(other, Read_File("/bin/sleep"));
    chmod(other.c_str(), 0755);
    pid_t decoy = fork();
    if (decoy == 0) {
        execl(other.c_str(), "mediatomb", "600", (char *)NULL);
        _exit(127);
    }
    ASSERT_TRUE(
        Wait_Until([&] { return Pids_Named("mediatomb").find(std::to_string(decoy)) != std::string::npos; }, 10));

    EXPECT_EQ(0, Reload_Mediatomb(1));
    EXPECT_TRUE(Wait_Until(
        [&] {
            return Read_File(KELVARA_MT_DAEMON_PID_FILE) != ours && Get_Upnp_Server_Status() == UPNP_SERVER_RUNNING;
        },
        30))
        << "our daemon was restarted";
    EXPECT_EQ(0, waitpid(decoy, NULL, WNOHANG)) << "the other installation's process lives on";

    /* a second start while the daemon waits to be started again makes no
       second supervisor */
    kill(atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str()), SIGKILL);
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_STOPPED, 5));
    EXPECT_EQ(EALREADY, Start_Mediatomb(8000));
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    std::string named = Pids_Named("mediatomb");
    EXPECT_EQ(2, std::count(named.begin(), named.end(), ' ')) << "ours and the decoy: " << named;

    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ(0, waitpid(decoy, NULL, WNOHANG)) << "a stop leaves it alone too";
    kill(decoy, SIGKILL);
    waitpid(decoy, NULL, 0);
}

TEST_F(DaemonControl, SupervisorTakesItsDaemonAlong)
{
    Write_File(KELVARA_MT_CONFIG, config("Crash Test"));
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Crash Test", 30));

    /* an unexpected end of the daemon is repaired */
    std::string daemon = Pids_Named("gerbera");
    ASSERT_FALSE(daemon.empty());
    kill(atoi(daemon.c_str()), SIGKILL);
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Crash Test", 30));
    EXPECT_NE(daemon, Pids_Named("gerbera"));

    /* the daemon does not outlive a killed supervisor (its guard runs
       both again) */
    const std::string old = Pids_Named("gerbera");
    std::string supervisor = Pids_Named("mediatomb");
    ASSERT_FALSE(supervisor.empty());
    kill(atoi(supervisor.c_str()), SIGKILL);
    EXPECT_TRUE(Wait_Until([&] { return kill(atoi(old.c_str()), 0) != 0; }, 10)) << "daemon " << old;
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("", Pids_Named("gerbera"));
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
}

/* The log cannot fill the disk: a daemon that writes a warning per file
 * per scan (20 MiB here, at once) leaves a log cut short, its last part
 * kept beside it, and goes on running. */
TEST_F(DaemonControl, LogStaysWithinBounds)
{
    Write_File(KELVARA_MT_CONFIG, config("Chatty"));
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Chatty", 30));
    /* one write, as a daemon's burst; the supervisor may be cutting the
       log at any moment of it */
    const int lines = 400000;
    std::string burst;
    char line[96];
    for (int i = 0; i < lines; i++)
        burst.append(
            line, snprintf(line, sizeof line, "2026-01-01 00:00:00 WARNING: file ignored: /volume1/x/%08d.txt\n", i));
    int log = open(KELVARA_MT_LOG, O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_LE(0, log);
    ASSERT_EQ((ssize_t)burst.size(), write(log, burst.data(), burst.size()));
    close(log);
    struct stat st;
    EXPECT_TRUE(Wait_Until([&] { return stat(KELVARA_MT_LOG, &st) == 0 && st.st_size < 1024 * 1024; }, 30));
    std::string kept = Read_File(KELVARA_MT_LOG ".1");
    printf("[ measure ] %d lines (%.1f MiB) written: the log %ld bytes, the part kept %.1f MiB\n", lines,
           lines * 64 / 1048576.0, (long)st.st_size, kept.size() / 1048576.0);
    EXPECT_LE(kept.size(), 4u * 1024 * 1024);
    EXPECT_GT(kept.size(), 3u * 1024 * 1024);
    /* whole lines, the last one written among them (the daemon's own may
       follow it) */
    EXPECT_EQ(0u, kept.find("2026-01-01 00:00:00 WARNING: file ignored: "));
    char last[80];
    snprintf(last, sizeof last, "/volume1/x/%08d.txt\n", lines - 1);
    EXPECT_NE(std::string::npos, kept.rfind(last));
    EXPECT_EQ('\n', kept.back());
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* A supervisor killed (by a fault, or by hand) is run again by its guard,
 * and the server is back within seconds without anyone pressing Start. */
TEST_F(DaemonControl, AKilledSupervisorIsBackBySelf)
{
    Write_File(KELVARA_MT_CONFIG, config("Guarded"));
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Guarded", 30));
    std::string supervisor = Pids_Named("mediatomb"), daemon = Pids_Named("gerbera");
    ASSERT_FALSE(supervisor.empty());
    ASSERT_EQ(0, kill(atoi(supervisor.c_str()), SIGKILL));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Wait_Until(
        [&] {
            return Get_Upnp_Server_Status() == UPNP_SERVER_RUNNING && Pids_Named("gerbera") != daemon &&
                   !Pids_Named("gerbera").empty();
        },
        30));
    double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("[ measure ] the server was back %.1f s after its supervisor was killed\n", back);
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Guarded", 30));
    EXPECT_NE(supervisor, Pids_Named("mediatomb"));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("", Pids_Named("mediatomb"));
    EXPECT_EQ("", Pids_Named("gerbera"));
}

/* A daemon that says its disk is full keeps answering with a library that
 * takes in nothing: it is stopped, the state says why in plain words, and
 * it starts again by itself once there is room. */
TEST_F(DaemonControl, AFullDiskIsFailingUntilThereIsRoom)
{
    Write_File(KELVARA_MT_CONFIG, config("Full"));
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Full", 30));
    std::string before = Pids_Named("gerbera");
    FILE *log = fopen(KELVARA_MT_LOG, "a");
    ASSERT_NE(nullptr, log);
    fprintf(log, "2026-01-01 00:00:00   ERROR: SQLITE3: database or disk is full\n");
    fclose(log);
    char detail[512] = "";
    EXPECT_TRUE(Wait_Until([&] { return Get_Mediatomb_State(detail, sizeof detail) == MT_STATE_FAILING; }, 30));
    EXPECT_NE(nullptr, strstr(detail, "The disk that holds the media library is full")) << detail;
    /* (this disk has room: it comes back) */
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Full", 60));
    EXPECT_NE(before, Pids_Named("gerbera"));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* A pid file kept from before a power cut that now names another program's
 * process: no running server, and a start really starts one. */
TEST_F(DaemonControl, StalePidFilesAreNoRunningServer)
{
    Write_File(KELVARA_MT_CONFIG, config("After The Cut"));
    pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "60", (char *)NULL);
        _exit(127);
    }
    Write_File(KELVARA_MT_PID_FILE, std::to_string(other) + "\n");
    Write_File(KELVARA_MT_DAEMON_PID_FILE, std::to_string(other) + "\n");
    EXPECT_EQ(MT_STATE_STOPPED, Get_Mediatomb_State(NULL, 0));
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
    EXPECT_EQ(ESRCH, Stop_Mediatomb(1000));
    EXPECT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "After The Cut", 30));
    EXPECT_EQ(0, kill(other, 0)); /* never signalled */
    kill(other, SIGKILL);
    waitpid(other, NULL, 0);
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* A daemon that ends right after each start counts as failing, with its
 * error; a damaged library is set aside and built anew, once. */
TEST_F(DaemonControl, FailingDaemonIsToldAndADamagedLibraryRebuilt)
{
    std::string bad = config("No Script");
    std::string layout = "<virtual-layout type=\"builtin\"/>";
    bad.replace(bad.find(layout), layout.size(),
                "<virtual-layout type=\"js\"><import-script>" KELVARA_APP_DIR
                "/none.js</import-script></virtual-layout>");
    Write_File(KELVARA_MT_CONFIG, bad);
    ASSERT_EQ(0, Start_Mediatomb(8000));
    char detail[512];
    EXPECT_TRUE(Wait_Until([&] { return Get_Mediatomb_State(detail, sizeof detail) == MT_STATE_FAILING; }, 30));
    EXPECT_NE(std::string::npos, std::string(detail).find("none.js")) << detail;
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
    EXPECT_EQ(0, Stop_Mediatomb(10000));

    /* a library the daemon cannot load */
    Write_File(KELVARA_MT_CONFIG, config("Library"));
    ASSERT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    ASSERT_EQ(0, Run_Program("/usr/bin/python3",
                             {"-c",
                              "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
                              "c.execute('DROP TABLE mt_autoscan'); c.commit()",
                              KELVARA_MT_DATABASE},
                             {"PATH=/usr/bin:/bin"})
                     .status);
    ASSERT_EQ(0, Start_Mediatomb(8000));
    EXPECT_TRUE(Wait_Until([&] { return Get_Mediatomb_State(detail, sizeof detail) == MT_STATE_RUNNING; }, 60));
    EXPECT_NE(std::string::npos, std::string(detail).find("built anew")) << detail;
    EXPECT_TRUE(File_Exists(KELVARA_MT_DATABASE ".broken"));
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Library", 30));

    /* asked for by the owner: set aside again, the server runs */
    unlink(KELVARA_MT_DATABASE ".broken");
    ASSERT_EQ(0, Repair_Mediatomb_Library());
    EXPECT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    EXPECT_TRUE(File_Exists(KELVARA_MT_DATABASE ".broken"));
    EXPECT_FALSE(File_Exists(KELVARA_MT_REPAIR));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* Another program on the server's port: the failure is told by its cause
 * (not by the daemon's last words, which are about its clean-up), and a
 * repair asked for meanwhile, which cannot help, gives the library back. */
TEST_F(DaemonControl, APortTakenIsToldAndAUselessRepairUndone)
{
    Write_File(KELVARA_MT_CONFIG, config("Taken"));
    ASSERT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    struct stat library;
    ASSERT_EQ(0, stat(KELVARA_MT_DATABASE, &library));

    int taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(49152);
    ASSERT_EQ(0, bind(taker, (struct sockaddr *)&any, sizeof any));
    ASSERT_EQ(0, listen(taker, 1));

    ASSERT_EQ(0, Repair_Mediatomb_Library());
    ASSERT_EQ(0, Start_Mediatomb(8000));
    char detail[512] = "";
    EXPECT_TRUE(Wait_Until([&] { return Get_Mediatomb_State(detail, sizeof detail) == MT_STATE_FAILING; }, 60));
    close(taker);
    EXPECT_STREQ("port", Mediatomb_Failure_Cause(detail)) << detail;
    EXPECT_NE(nullptr, strstr(detail, "Could not bind to socket")) << detail;
    struct stat back;
    EXPECT_EQ(0, stat(KELVARA_MT_DATABASE, &back));
    EXPECT_EQ(library.st_ino, back.st_ino) << "the library set aside is put back";
    EXPECT_FALSE(File_Exists(KELVARA_MT_DATABASE ".broken"));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

void ip(const std::vector<std::string> &args)
{
    ASSERT_EQ(0, Run_Program("/usr/sbin/ip", args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}).status);
}

/* The server follows its interface: a new address, or a link that comes
 * back, has the daemon bound anew within seconds, with no act. */
TEST_F(DaemonControl, FollowsAddressAndLinkChanges)
{
    Write_File(KELVARA_MT_CONFIG, config("Follower"));
    ASSERT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Follower", 30));

    ip({"addr", "del", "192.168.77.10/24", "dev", "kv0"});
    ip({"addr", "add", "192.168.77.20/24", "dev", "kv0"});
    ip({"route", "replace", "224.0.0.0/4", "dev", "kv0"});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Follower", 15));
    printf("[ timing ] new address: answering after %.2f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    ip({"link", "set", "kv0", "down"});
    EXPECT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_WAITING; }, 10));
    ip({"link", "set", "kv0", "up"});
    ip({"route", "replace", "224.0.0.0/4", "dev", "kv0"});
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 15));
    printf("[ timing ] link back: running after %.2f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Follower", 15));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* Starts at once, from ten requests: one supervisor, one daemon. */
TEST_F(DaemonControl, ConcurrentStartsMakeOneSupervisor)
{
    Write_File(KELVARA_MT_CONFIG, config("Once"));
    /* ten requests as ten processes (the web server runs one per request) */
    std::string cookie = "nas_sid=" + New_Session();
    std::vector<pid_t> starts;
    for (int i = 0; i < 10; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            run_result r = Run_Cgi_Post("act=start", cookie, {"HTTP_X_KELVARA_REQUEST=1"});
            /* every one finds the server started (on a slow machine a late
               one may still see it starting: never stopped or failing) */
            bool ok = r.out.find("{ \"success\": true") != std::string::npos ||
                      r.out.find("\"state\": \"starting\"") != std::string::npos;
            if (!ok) fprintf(stderr, "start %d: %s%s\n", i, r.out.c_str(), r.err.c_str());
            _exit(ok ? 0 : 1);
        }
        starts.push_back(pid);
    }
    int succeeded = 0;
    for (pid_t pid : starts) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) succeeded++;
    }
    EXPECT_EQ(10, succeeded);
    EXPECT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 30));
    std::string supervisors = Pids_Named("mediatomb"), daemons = Pids_Named("gerbera");
    EXPECT_EQ(1, std::count(supervisors.begin(), supervisors.end(), ' ')) << supervisors;
    EXPECT_EQ(1, std::count(daemons.begin(), daemons.end(), ' ')) << daemons;
    EXPECT_EQ(MT_STATE_RUNNING, Get_Mediatomb_State(NULL, 0));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("", Pids_Named("gerbera"));
}

} // namespace

/* What the daemon may see, with a stand-in daemon (a shell script run by
 * the supervisor as the real one is) that reports it: of the app's folder
 * only its configuration, import script, home and photo converter, even though the app lies
 * inside a system tree that is shown (as /usr holds it on a NAS); no link
 * in a share followed, to another share or anywhere; a share whose path
 * leads out of the shares not there at all, one that leads into another
 * share shown as that share; no IPv6 socket. */
TEST_F(DaemonControl, TheDaemonSeesOnlyWhatItServes)
{
    const std::string music = At("/volume1/Music"), alias = At("/volume1/Alias"), linked = At("/volume1/Linked");
    Write_File(music + "/song.mp3", "ID3");
    Write_File(At("/volume1/Media/clip.mp4"), "clip");
    ASSERT_EQ(0, symlink((At("/volume1/Media/clip.mp4")).c_str(), (music + "/between.mp3").c_str()));
    ASSERT_EQ(0, symlink(KELVARA_MT_CONFIG, (music + "/config.mp3").c_str()));
    ASSERT_EQ(0, symlink(music.c_str(), alias.c_str()));
    ASSERT_EQ(0, symlink("/", linked.c_str()));
    Write_File(At("/usr/share/probe/visible.txt"), "shown");
    Write_File(KELVARA_MT_PENDING, "secret\n");
    Write_File(KELVARA_MT_LOG, "");
    Write_File(KELVARA_MT_CONFIG, config("Seen"));
    Write_File(KELVARA_MT_IMPORT, "// kelvara-layout: 2\n");
    Write_Nas_Conf("kv0", "Music=" + music + "\nMedia=" + At("/volume1/Media") + "\nAlias=" + alias +
                              "\nLinked=" + linked + "\n");
    const std::string report = KELVARA_MT_HOME "/seen";
    const std::string script =
        "exec >" + report +
        ".tmp 2>&1\n"
        "A=" KELVARA_APP_DIR "\n"
        "echo app: $(ls -A $A); echo bin: $(ls -A $A/bin); echo etc: $(ls -A $A/etc); echo var: $(ls -A $A/var)\n"
        "cat " +
        At("/usr/share/probe/visible.txt") +
        "; echo\n"
        "cat " +
        music +
        "/song.mp3 && echo ' song read'\n"
        "for l in between config; do cat " +
        music +
        "/$l.mp3 >/dev/null 2>&1 && echo \"$l followed\"; done\n"
        "ls " +
        alias +
        "/song.mp3 >/dev/null && echo alias shown\n"
        "ls -A " +
        linked +
        " >/dev/null 2>&1 && echo linked shown\n"
        "/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET6)' 2>/dev/null && echo ipv6 open\n"
        "/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET)' && echo ipv4 open\n"
        "mv " +
        report + ".tmp " + report + "\nexec sleep 600\n";
    pid_t pid = start_stand_in(script);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Wait_Until([&] { return File_Exists(report); }, 30)) << Read_File(KELVARA_MT_LOG);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    EXPECT_EQ("app: bin etc var\nbin: kelvara-tojpeg\netc: config.xml js\nvar: lib\nshown\nID3 song read\nalias shown\n"
              "ipv4 open\n",
              Read_File(report));
}

/* The daemon's user may fill its home with links: whatever the supervisor
 * (root) writes there before a start follows none of them to a file the
 * daemon may not write itself. */
TEST_F(DaemonControl, LinksPlantedInTheDaemonsHomeLeadRootNowhere)
{
    const std::string target = At("/secret");
    Write_File(target, "untouched\n");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", KELVARA_MT_HOME}, {}).status);
    /* every name a temporary copy may have for the next few thousand
       processes, and the stamp itself */
    long last = atol(Read_File("/proc/sys/kernel/ns_last_pid").c_str());
    for (long pid = last + 1; pid <= last + 3000; pid++)
        ASSERT_EQ(0, symlink(target.c_str(), (KELVARA_MT_LAYOUT ".tmp." + std::to_string(pid)).c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), KELVARA_MT_LAYOUT));
    Write_File(KELVARA_MT_CONFIG, config("Planted"));
    Write_File(KELVARA_MT_IMPORT, "// kelvara-layout: 2\n");
    ASSERT_EQ(0, Start_Mediatomb(8000));
    ASSERT_TRUE(Wait_For_Daemon("/description.xml", "Planted", 30));
    EXPECT_EQ("untouched\n", Read_File(target));
    /* the stamp was written all the same (the link replaced, not followed) */
    EXPECT_EQ("kelvara-layout: 2\n", Read_File(KELVARA_MT_LAYOUT));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* A daemon that stops answering (stopped, stuck) is killed and started
 * again, and the page is told it had hung. */
TEST_F(DaemonControl, AHungDaemonIsStartedAgainAndToldSo)
{
    Write_File(KELVARA_MT_CONFIG, config("Hangs"));
    ASSERT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    const int hung = atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str());
    ASSERT_GT(hung, 0);
    ASSERT_EQ(0, kill(hung, SIGSTOP));
    char detail[512] = "";
    EXPECT_TRUE(Wait_Until(
        [&] {
            int pid = atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str());
            return pid > 0 && pid != hung && Get_Mediatomb_State(detail, sizeof detail) == MT_STATE_RUNNING;
        },
        120))
        << detail;
    EXPECT_STREQ(MT_HUNG_NOTE, detail);
    EXPECT_NE(0, kill(hung, 0)) << "the hung daemon is gone";
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "Hangs", 30));
    Write_Nas_Conf("kv0");
    const std::string show = "act=show&tab=share&start=0&limit=0";
    EXPECT_NE(std::string::npos, Cgi(show).find("\"state_cause\": \"hung\"")) << Cgi(show);
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* A daemon that keeps crashing: failing, with what it said as it went
 * down and how it ended (a stand-in that aborts as an uncaught exception
 * does). */
TEST_F(DaemonControl, ACrashLoopShowsTheDaemonsLastWords)
{
    Write_File(KELVARA_MT_CONFIG, config("Crashes"));
    Write_File(KELVARA_MT_LOG, "");
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", KELVARA_SYSROOT "/var/run"}, {}).status);
    pid_t pid =
        start_stand_in("printf '2027-01-01 10:00:00 WARNING: a warning\\n                    of two lines\\n\\n' >&2;"
                       "echo \"terminate called after throwing an instance of 'Exiv2::BasicError<char>'\" >&2;"
                       "echo '  what():  Failed to read input data' >&2; kill -ABRT $$");
    ASSERT_GT(pid, 0);
    /* (no pid file names this supervisor: its state file is read as it is) */
    EXPECT_TRUE(Wait_Until([&] { return Read_File(KELVARA_MT_STATE).compare(0, 8, "failing ") == 0; }, 60));
    const std::string state = Read_File(KELVARA_MT_STATE);
    EXPECT_EQ("terminate called after throwing an instance of 'Exiv2::BasicError<char>' what():  Failed to "
              "read input data (the media server crashed: Aborted)\n",
              state.substr(state.find('\n') + 1));
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
}

/* The guard killed (the process the pid file names): the server stays up
 * and in the owner's hands, its supervisor named in the pid file, so that
 * a change still reaches the TVs and Stop still stops it. */
TEST_F(DaemonControl, AKilledGuardLeavesTheServerRunning)
{
    Write_File(KELVARA_MT_CONFIG, config("Before"));
    ASSERT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    const int guard = atoi(Read_File(KELVARA_MT_PID_FILE).c_str());
    const std::string daemon = Read_File(KELVARA_MT_DAEMON_PID_FILE);
    ASSERT_GT(guard, 0);
    ASSERT_EQ(0, kill(guard, SIGKILL));
    EXPECT_TRUE(Wait_Until([&] { return atoi(Read_File(KELVARA_MT_PID_FILE).c_str()) != guard; }, 30));
    EXPECT_EQ(daemon, Read_File(KELVARA_MT_DAEMON_PID_FILE)) << "the daemon went on";
    EXPECT_EQ(MT_STATE_RUNNING, Get_Mediatomb_State(NULL, 0));
    Write_File(KELVARA_MT_CONFIG, config("After"));
    EXPECT_EQ(MT_STATE_RUNNING, Restart_Mediatomb(15000, NULL, 0));
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "After", 30));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("", Pids_Named("mediatomb"));
    EXPECT_EQ("", Pids_Named("gerbera"));
}

/* A flood of warnings (a million lines, 95 MB, as fast as they can be
 * written, like a scan of 100,000 broken links over and over) keeps the log
 * and its kept part within their bounds all along, and loses none of
 * its end. */
TEST_F(DaemonControl, TheLogKeepsItsBoundUnderAFlood)
{
    Write_File(KELVARA_MT_CONFIG, config("Flood"));
    Write_File(KELVARA_MT_LOG, "");
    pid_t pid = start_stand_in("/usr/bin/seq -f '2026-01-01 00:00:00   ERROR: Failed to stat /volume1/x/%09.0f.mp3: "
                               "Too many levels of symbolic links' 1 1000000; exec /bin/sleep 600");
    ASSERT_GT(pid, 0);
    const char last[] = "/volume1/x/001000000.mp3: Too many levels of symbolic links\n";
    off_t most = 0;
    struct stat a, b;
    auto t0 = std::chrono::steady_clock::now();
    bool done = Wait_Until(
        [&] {
            for (int i = 0; i < 50; i++, usleep(1000)) {
                off_t both = (stat(KELVARA_MT_LOG, &a) == 0 ? a.st_size : 0) +
                             (stat(KELVARA_MT_LOG ".1", &b) == 0 ? b.st_size : 0);
                most = std::max(most, both);
            }
            return Read_File(KELVARA_MT_LOG).find(last) != std::string::npos ||
                   Read_File(KELVARA_MT_LOG ".1").find(last) != std::string::npos;
        },
        120);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("[ measure ] 95 MB of warnings in %.1f s: log and kept part at most %.1f MiB together\n", took,
           most / 1048576.0);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    EXPECT_TRUE(done);
    EXPECT_LE(most, 12L * 1024 * 1024 + 65536);
    /* the kept part is whole lines */
    std::string kept = Read_File(KELVARA_MT_LOG ".1");
    EXPECT_EQ(0u, kept.find("2026-01-01 00:00:00   ERROR: Failed to stat /volume1/x/"));
    EXPECT_EQ('\n', kept.back());
}

/* A daemon that a TV's stream holds after SIGTERM (one streaming a film
 * ends only with the film), or a connection on which nothing was asked, is
 * ended at once, not after the whole grace: TVs find the server again
 * right away.  One that a TV only browses is given the time it takes to
 * end in order (killed, it would have to take in again what it took in
 * last, under new ids).  A stand-in that, told to end, will not while it
 * streams or waits for a request, or takes 0.6 s to. */
TEST_F(DaemonControl, OnlyWhatHoldsTheDaemonCutsItsStopShort)
{
    struct {
        const char *what;
        bool ask; /* the TV sends a request */
        const char *serve, *on_term;
        size_t read; /* what the TV reads before the stop */
        bool killed;
    } cases[] = {
        {"streaming", true, "c.sendall(b\"x\" * 65536)", "signal.SIG_IGN", 512 * 1024, true},
        {"waiting for a request", false, "time.sleep(0.05)", "signal.SIG_IGN", 0, true},
        {"browsing", true, "c.send(b\"x\" * 1024) if not sent else None; sent = True; time.sleep(0.05)", "slow", 1024,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Write_File(KELVARA_MT_CONFIG, config("Held"));
        Write_Nas_Conf("kv0");
        const std::string ready = KELVARA_MT_HOME "/listening";
        unlink(ready.c_str());
        const std::string script = "exec /usr/bin/python3 -c 'import signal, socket, sys, time\n"
                                   "def slow(*_): time.sleep(0.6); sys.exit(0)\n"
                                   "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                   "s.bind((\"0.0.0.0\", 49152)); s.listen(4); open(\"" +
                                   ready +
                                   "\", \"w\").close()\n"
                                   "c, _ = s.accept(); sent = False\n"
                                   "signal.signal(signal.SIGTERM, " +
                                   c.on_term +
                                   ")\n"
                                   "while True:\n"
                                   "    " +
                                   c.serve + "'\n";
        pid_t pid = start_stand_in(script);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(Wait_Until([&] { return File_Exists(ready); }, 30)) << Read_File(KELVARA_MT_LOG);
        int tv = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(49152);
        inet_pton(AF_INET, Daemon_Address().c_str(), &to.sin_addr);
        ASSERT_EQ(0, connect(tv, (struct sockaddr *)&to, sizeof to));
        const char request[] = "GET /content/media/object_id/5/res_id/0 HTTP/1.1\r\nHost: nas\r\n\r\n";
        if (c.ask) {
            ASSERT_EQ((ssize_t)strlen(request), write(tv, request, strlen(request)));
        }
        std::vector<char> some(65536);
        for (size_t got = 0; got < c.read;) {
            ssize_t n = read(tv, some.data(), std::min(some.size(), c.read - got));
            ASSERT_GT(n, 0);
            got += (size_t)n;
        }
        auto asked = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
        printf("[ timing ] stopped while %s in %.2f s\n", c.what,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        close(tv);
        const std::string log = Read_File(KELVARA_MT_LOG);
        EXPECT_EQ(c.killed, log.find("waited for a connection to end") != std::string::npos) << log;
        EXPECT_EQ(c.killed, log.find("killed") != std::string::npos) << log;
        /* (ended in order: nothing to take in anew) */
        EXPECT_EQ(c.killed, File_Exists(KELVARA_MT_UNCLEAN)) << log;
    }
}
