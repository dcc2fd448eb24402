/* Interface list and media-server process control, with the host facts
 * (net info, probes, process checks, reloads, sleeps) replaced by doubles
 * defined here, which take the place of the platform's functions. */
#include "hostsvc.h"
#include "kelvara.h"
#include "mtstate.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
struct host_double {
    std::function<int(int *pid)> check;        /* Check_Process of the supervisor's pid file */
    std::function<int(int *pid)> check_daemon; /* Check_Process of the daemon's pid file */
    int daemon_parent = 0;                     /* Get_Parent_Process */
    std::function<int(int pid)> is_ours;       /* Is_Process_Of the supervisor */
    std::vector<unsigned> sleeps;
    int reload_result = 0;
    std::vector<std::string> reloads;
    std::map<std::string, std::pair<int, int>> probes;       /* device: result, second flag */
    std::vector<std::pair<std::string, std::string>> netifs; /* label, section */
    int net_info_result = 0;
} g_host;
} // namespace

int Check_Process(const char *pid_file, int *pid)
{
    if (strcmp(pid_file, KELVARA_MT_DAEMON_PID_FILE) == 0)
        return g_host.check_daemon ? g_host.check_daemon(pid) : -ESRCH;
    EXPECT_STREQ(KELVARA_MT_PID_FILE, pid_file);
    return g_host.check ? g_host.check(pid) : -ESRCH;
}

int Get_Parent_Process(int, int *ppid)
{
    *ppid = g_host.daemon_parent;
    return g_host.daemon_parent > 0 ? 0 : -ESRCH;
}

int Is_Process_Of(int pid, const char *exe)
{
    EXPECT_STREQ(KELVARA_MT_SUPERVISOR, exe);
    if (g_host.is_ours) return g_host.is_ours(pid);
    /* by default the supervisor's pid file names our supervisor while the
       check says it runs */
    int named = 0;
    return g_host.check && g_host.check(&named) == 0 && named == pid ? 1 : 0;
}

void Sleep_MSec(unsigned ms)
{
    g_host.sleeps.push_back(ms);
}

int Reload_Process_Of(const char *name, const char *exe)
{
    EXPECT_STREQ(KELVARA_MT_SUPERVISOR, exe);
    g_host.reloads.push_back(name);
    return g_host.reload_result;
}

int Probe_Netif_Status(const char *device, int *first, int *second)
{
    auto it = g_host.probes.find(device);
    if (it == g_host.probes.end()) return -ENODEV;
    *first = 1;
    *second = it->second.second;
    return it->second.first;
}

int Get_Net_Info(_T_SYS_NET_INFO_ *info, _T_SYS_NETIF_INFO_ **table)
{
    info->netif_count = 0;
    for (const auto &n : g_host.netifs) {
        auto *rec = (_T_SYS_NETIF_INFO_ *)calloc(1, sizeof(_T_SYS_NETIF_INFO_));
        strcpy(rec->label, n.first.c_str());
        strcpy(rec->section, n.second.c_str());
        table[info->netif_count++] = rec;
    }
    return g_host.net_info_result;
}

namespace {

/* The time that has passed for the code under test: what it slept. */
unsigned slept_ms(void)
{
    unsigned total = 0;
    for (unsigned ms : g_host.sleeps) total += ms;
    return total;
}

/* Has the control script been asked to start the server? */
bool started(void)
{
    return Read_File(At("/control.log")).find("start\n") != std::string::npos;
}

class MtCtrl : public ::testing::Test {
protected:
    std::string control_log = At("/control.log");

    void SetUp() override
    {
        Reset_Root();
        g_host = host_double();
        /* the control script records its verb */
        Write_File(KELVARA_CONTROL, "#!/bin/sh\necho \"$1\" >> " + control_log + "\n");
        chmod(KELVARA_CONTROL, 0755);
    }
    std::string verbs() { return Read_File(control_log); }
};

TEST_F(MtCtrl, StartPollsEvery50msWithinItsBudget)
{
    EXPECT_EQ(-ETIMEDOUT, Start_Mediatomb(8000));
    EXPECT_EQ("start\n", verbs());
    EXPECT_EQ(std::vector<unsigned>(160, 50), g_host.sleeps);

    g_host = host_double();
    EXPECT_EQ(-ETIMEDOUT, Start_Mediatomb(0));
    EXPECT_TRUE(g_host.sleeps.empty());
    EXPECT_EQ("start\nstart\n", verbs());

    /* up 100 ms after the start: seen at the next look, no later */
    g_host = host_double();
    unlink(control_log.c_str());
    g_host.check = [](int *pid) {
        *pid = 42;
        return started() && slept_ms() >= 100 ? 0 : -ESRCH;
    };
    g_host.check_daemon = [](int *pid) {
        *pid = 43;
        return 0;
    };
    g_host.daemon_parent = 42;
    EXPECT_EQ(0, Start_Mediatomb(8000));
    EXPECT_GE(slept_ms(), 100u);
    EXPECT_LE(slept_ms(), 150u);

    /* the supervisor up at once, its daemon only 100 ms later: waited for */
    g_host = host_double();
    unlink(control_log.c_str());
    g_host.check = [](int *pid) {
        *pid = 42;
        return started() ? 0 : -ESRCH;
    };
    g_host.check_daemon = [](int *pid) {
        *pid = 43;
        return slept_ms() >= 100 ? 0 : -ESRCH;
    };
    g_host.daemon_parent = 42;
    EXPECT_EQ(0, Start_Mediatomb(8000));
    EXPECT_GE(slept_ms(), 100u);
    EXPECT_LE(slept_ms(), 150u);

    /* already running: nothing run */
    unlink(control_log.c_str());
    g_host = host_double();
    g_host.check = [](int *pid) {
        *pid = 42;
        return 0;
    };
    EXPECT_EQ(EALREADY, Start_Mediatomb(8000));
    EXPECT_FALSE(File_Exists(control_log));

    /* a kept pid file that names another program's live process (after a
       power cut): not a running server, so it is started (the control
       script replaces the file) */
    g_host = host_double();
    g_host.check = [](int *pid) {
        *pid = 42;
        return 0;
    };
    g_host.is_ours = [](int) { return 0; };
    Write_File(KELVARA_MT_PID_FILE, "42\n");
    Write_File(KELVARA_MT_DAEMON_PID_FILE, "43\n");
    EXPECT_EQ(-ETIMEDOUT, Start_Mediatomb(100));
    EXPECT_EQ("start\n", verbs());
    /* files that name no live process go before the start */
    g_host = host_double();
    EXPECT_EQ(-ETIMEDOUT, Start_Mediatomb(100));
    EXPECT_EQ("start\nstart\n", verbs());
    EXPECT_FALSE(File_Exists(KELVARA_MT_PID_FILE));
    EXPECT_FALSE(File_Exists(KELVARA_MT_DAEMON_PID_FILE));
}

/* A child that waits to be killed, and dies with the test. */
pid_t sleeper()
{
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pause();
        _exit(0);
    }
    return child;
}

/* Reaps child if it ends within 100 ms (a signal takes a moment to land). */
bool gone(pid_t child)
{
    for (int i = 0; i < 100; i++) {
        pid_t r = waitpid(child, NULL, WNOHANG);
        if (r == child || (r < 0 && kill(child, 0) != 0)) return true;
        usleep(1000);
    }
    return false;
}

TEST_F(MtCtrl, StopKillsWhatOutlivesItsBudget)
{
    EXPECT_EQ(ESRCH, Stop_Mediatomb(1000));
    EXPECT_FALSE(File_Exists(control_log));

    pid_t child = sleeper();
    g_host.check = [&child](int *pid) {
        *pid = child;
        return gone(child) ? -ESRCH : 0;
    };
    EXPECT_EQ(0, Stop_Mediatomb(500));
    EXPECT_EQ("stop\n", verbs());
    /* waited out the budget, then killed; the first check after it sees it gone */
    EXPECT_GE(slept_ms(), 500u);
    EXPECT_LE(slept_ms(), 550u);
    EXPECT_NE(0, kill(child, 0));

    /* a budget of 0 kills at once */
    child = sleeper();
    g_host.sleeps.clear();
    EXPECT_EQ(0, Stop_Mediatomb(0));
    EXPECT_TRUE(g_host.sleeps.empty());
    EXPECT_NE(0, kill(child, 0));

    /* a pid file that by now names a process of another program: nothing
       runs, and that process is never signalled */
    child = sleeper();
    g_host = host_double();
    g_host.check = [&child](int *pid) {
        *pid = child;
        return 0;
    };
    g_host.is_ours = [](int) { return 0; };
    EXPECT_EQ(ESRCH, Stop_Mediatomb(0));
    EXPECT_EQ(0, kill(child, 0));
    kill(child, SIGKILL);
    EXPECT_TRUE(gone(child));
}

TEST_F(MtCtrl, StopNeverSignalsAnInvalidId)
{
    /* a check that claims a running process but never names a valid id */
    g_host.check = [](int *pid) {
        *pid = 0;
        return 0;
    };
    signal(SIGKILL, SIG_DFL);
    EXPECT_EQ(ESRCH, Stop_Mediatomb(100));
    EXPECT_TRUE(g_host.sleeps.empty());
    /* we are still here: kill(0, SIGKILL) would have ended this process */
}

TEST_F(MtCtrl, ReloadMapsTheHostResult)
{
    struct {
        bool running;
        int start_if_stopped, reload_result, expect;
        bool starts;
        bool reloads = true;
    } cases[] = {
        {true, 1, 3, 0, false},
        {true, 1, 0, 0, false},
        {true, 1, -5, -5, false},
        {false, 0, 2, 0, false}, /* stopped, no start: still reloads */
        /* started: it read the configuration just now, no restart */
        {false, 1, 1, 0, true, false},
    };
    for (const auto &c : cases) {
        g_host = host_double();
        unlink(control_log.c_str());
        g_host.reload_result = c.reload_result;
        bool running = c.running;
        g_host.check = [running](int *pid) {
            *pid = 7;
            return running || started() ? 0 : -ESRCH;
        };
        g_host.check_daemon = [](int *pid) {
            *pid = 8;
            return 0;
        };
        g_host.daemon_parent = 7;
        EXPECT_EQ(c.expect, Reload_Mediatomb(c.start_if_stopped));
        EXPECT_EQ(c.reloads ? std::vector<std::string>{"mediatomb"} : std::vector<std::string>{}, g_host.reloads);
        EXPECT_EQ(c.starts, File_Exists(control_log));
    }
    /* a start that fails ends the reload before the host is asked */
    g_host = host_double();
    EXPECT_EQ(-ETIMEDOUT, Reload_Mediatomb(1));
    EXPECT_TRUE(g_host.reloads.empty());
}

TEST_F(MtCtrl, StatusTable)
{
    struct {
        const char *settings;
        std::pair<int, int> probe;
        bool running;
        int expect;
        bool daemon = true; /* the daemon's pid file names a live process */
        int parent = 9;     /* whose parent is this */
    } cases[] = {
        {"[Global]\nIfDev=kv0\n", {0, 1}, true, UPNP_SERVER_RUNNING},
        {"[Global]\nIfDev=kv0\n", {0, 1}, false, UPNP_SERVER_STOPPED},
        /* the supervisor waits to start its daemon again */
        {"[Global]\nIfDev=kv0\n", {0, 1}, true, UPNP_SERVER_STOPPED, false},
        /* a stale daemon pid file names someone else's process */
        {"[Global]\nIfDev=kv0\n", {0, 1}, true, UPNP_SERVER_STOPPED, true, 1},
        {"[Global]\nIfDev=kv0\n", {0, 0}, true, UPNP_SERVER_IF_UNAVAILABLE},
        {"[Global]\nIfDev=kv0\n", {-19, 1}, true, UPNP_SERVER_IF_UNAVAILABLE},
        {"[Global]\nIfDev=\n", {0, 1}, true, UPNP_SERVER_IF_UNAVAILABLE},
        {"[Global]\n", {0, 1}, true, UPNP_SERVER_IF_UNAVAILABLE},
        {NULL, {0, 1}, true, UPNP_SERVER_IF_UNAVAILABLE},
    };
    for (const auto &c : cases) {
        g_host = host_double();
        unlink(KELVARA_CONF_PATH);
        if (c.settings) Write_File(KELVARA_CONF_PATH, c.settings);
        g_host.probes["kv0"] = c.probe;
        bool running = c.running;
        g_host.check = [running](int *pid) {
            *pid = 9;
            return running ? 0 : -ESRCH;
        };
        bool daemon = c.daemon;
        g_host.check_daemon = [daemon](int *pid) {
            *pid = 12;
            return daemon ? 0 : -ESRCH;
        };
        g_host.daemon_parent = c.parent;
        EXPECT_EQ(c.expect, Get_Upnp_Server_Status()) << (c.settings ? c.settings : "none");
    }
}

std::vector<std::string> labels(const _t_avail_if_ *l)
{
    std::vector<std::string> out;
    for (; l; l = l->next) out.push_back(std::string(l->if_name) + "=" + l->if_dev);
    return out;
}

TEST_F(MtCtrl, InterfaceList)
{
    const std::string nas = "[Lan1]\nName=eth0\n[Lan2]\n[Lagg1]\nName=bond0\n";
    struct {
        std::string wifi; /* extra nas.conf text */
        std::pair<int, int> wifi_probe;
        bool host_ifs;
        std::vector<std::string> expect;
    } cases[] = {
        {"", {0, 1}, true, {"LAN1=eth0", "LAN 1+2=bond0"}},
        {"[Wifi1]\nName=wlan0\n", {0, 1}, true, {"LAN1=eth0", "LAN 1+2=bond0", "Wifi1=wlan0"}},
        {"[Wifi1]\nName=wlan0\n", {0, 0}, true, {"LAN1=eth0", "LAN 1+2=bond0"}},
        {"[Wifi1]\nName=wlan0\n", {-1, 1}, true, {"LAN1=eth0", "LAN 1+2=bond0"}},
        {"[Wifi1]\n", {0, 1}, true, {"LAN1=eth0", "LAN 1+2=bond0"}},
        {"[Wifi1]\nName=wlan0\n", {0, 1}, false, {"Wifi1=wlan0"}},
        {"", {0, 1}, false, {}},
    };
    for (const auto &c : cases) {
        g_host = host_double();
        if (c.host_ifs) g_host.netifs = {{"LAN1", "Lan1"}, {"LAN2", "Lan2"}, {"LAN 1+2", "Lagg1"}};
        g_host.probes["wlan0"] = c.wifi_probe;
        Write_File(NAS_CONF_PATH, nas + c.wifi);
        _t_avail_if_ *list = (_t_avail_if_ *)1;
        EXPECT_EQ((int)c.expect.size(), Get_Avail_If_List(&list)) << c.wifi;
        EXPECT_EQ(c.expect, labels(list));
        Release_Avail_If_List(list);
    }
    /* a failing host: its records are freed (the sanitizer build checks) */
    g_host = host_double();
    g_host.netifs = {{"LAN1", "Lan1"}};
    g_host.net_info_result = -EIO;
    _t_avail_if_ *list = (_t_avail_if_ *)1;
    EXPECT_EQ(-EIO, Get_Avail_If_List(&list));
    EXPECT_EQ(nullptr, list);
    unlink(NAS_CONF_PATH);
    EXPECT_EQ(-ENOENT, Get_Avail_If_List(&list));
    EXPECT_EQ(-EINVAL, Get_Avail_If_List(NULL));
}

/* The causes of a failing server the page tells apart, from the daemon's
 * (or the supervisor's) words; a full disk and a library another process
 * holds are no fault of the library. */
TEST(FailureCause, FromTheWordsGiven)
{
    const struct {
        const char *words, *cause;
    } causes[] = {
        {"SQLITE3: database or disk is full", "disk_full"},
        {"sqlite3_step: database disk image is malformed", "library"},
        {"SQLITE3: database is locked", "unknown"},
        {"Could not bind to socket.", "port"},
        /* the supervisor's own words, whatever they say */
        {MT_USER_MISSING_NOTE, "permission"},
        {MT_USER_BARRED_NOTE, "permission"},
        {MT_DISK_FULL_NOTE, "disk_full"},
        {"main: upnp error -203", "unknown"},
        {"", "unknown"},
    };
    for (const auto &c : causes) EXPECT_STREQ(c.cause, Mediatomb_Failure_Cause(c.words)) << c.words;
}

} // namespace
