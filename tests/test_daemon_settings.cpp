/* Settings commands reach the real media server: the generated files load
 * and the server shows what the settings say. */
#include "daemon.h"
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The name a TV shows, once it is name. */
bool tv_shows(const std::string &name)
{
    tv_view v = Tv_Name(name);
    if (v.ok) printf("[ timing ] %s: on the TV %.2f s after the reply\n", name.c_str(), v.seconds);
    else
        printf("[ tv ] wanted %s, found %d, saw \"%s\" after %.2f s\n", name.c_str(), v.found, v.name.c_str(),
               v.seconds);
    return v.ok;
}

/* A fresh root with the control script, the templates, a NAS whose port is
 * the namespace's and settings that name the server "Start". */
void Set_Up_Server()
{
    Reset_Root();
    Install_Control();
    Install_Templates();
    Write_Nas_Conf("kv0");
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Start\n");
}

TEST(DaemonSettings, SetRenamesTheRunningServer)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Set_Up_Server();

    const std::string name = "Tom & \"Jerry\" <3 \\ Küche";
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=" + Url(name)));
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_TRUE(tv_shows(name));

    /* a second change is taken up by the reload */
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=Second"));
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set_transcode&transcode=3&bind_interface=lan1"));
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ("{ \"success\": true, \"started\": false, \"state\": \"running\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    EXPECT_TRUE(tv_shows("Second"));

    /* the web interface accepts the generated account (login is checked in
       the web-interface client's tests); here it must at least answer */
    EXPECT_TRUE(Wait_For_Daemon("/content/interface?req_type=auth&return_type=&sid=&action=get_sid", "\"sid\"", 30));
    EXPECT_EQ(0, Stop_Mediatomb(10000));

    /* stopped: no item counts (not an error); a rescan starts it and says
       so; the Start button's act starts it */
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"total\": 0, \"data\": [ ] }\n",
              Cgi("act=item_count&name=Any"));
    EXPECT_EQ("{ \"success\": true, \"started\": true, \"state\": \"running\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30)); /* it reloads right after the start */
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("{ \"success\": true, \"state\": \"running\", \"state_detail\": \"\" }\n", Cgi("act=start"));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

/* The uid the daemon (the program, once the supervisor's child has become
 * it) runs as; -1 while none runs. */
int daemon_uid()
{
    int uid = -1;
    std::istringstream pids(Pids_Named("gerbera"));
    for (std::string pid; pids >> pid;) {
        std::string status = Read_File("/proc/" + pid + "/status");
        size_t at = status.find("\nUid:\t");
        if (at != std::string::npos) uid = uid == 0 ? 0 : atoi(status.c_str() + at + 6);
    }
    return uid;
}

/* The daemon never runs as root: not while changes are written one after
 * the other (each rewrites the files it reads, and restarts it), and not
 * when its own user cannot read its configuration; it is then not started
 * at all, and the state says why. */
TEST(DaemonSettings, NeverRunsAsRoot)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Set_Up_Server();
    ASSERT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=First"));
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));

    /* changes back to back from four clients, the daemon's user sampled */
    std::atomic<bool> done(false);
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; c++)
        clients.emplace_back([c, &done] {
            for (int i = 0; !done; i++) Cgi("act=set&server_name=C" + std::to_string(c) + "-" + std::to_string(i));
        });
    int samples = 0, as_root = 0;
    for (int waited = 0; waited < 8000; waited += 20, usleep(20 * 1000)) {
        int uid = daemon_uid();
        samples += uid >= 0;
        as_root += uid == 0;
    }
    done = true;
    for (auto &t : clients) t.join();
    printf("[ measure ] %d samples of a running daemon, %d of them as root\n", samples, as_root);
    EXPECT_GT(samples, 0);
    EXPECT_EQ(0, as_root);

    /* a configuration its user cannot read: not started, and said so */
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    ASSERT_EQ(0, chmod(KELVARA_APP_DIR "/etc", 0700));
    Start_Mediatomb(3000);
    EXPECT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_FAILING; }, 30));
    char detail[512] = "";
    Get_Mediatomb_State(detail, sizeof detail);
    EXPECT_NE(nullptr, strstr(detail, "cannot read its configuration")) << detail;
    EXPECT_EQ(-1, daemon_uid());
    EXPECT_NE(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    chmod(KELVARA_APP_DIR "/etc", 0755);
    EXPECT_LE(0, Stop_Mediatomb(10000));
}

/* A change cut off after the settings were written but before the server
 * was told (the request killed): the supervisor takes it up by itself,
 * so TVs show what the settings say; a change whose maker lives on is
 * its own to apply. */
TEST(DaemonSettings, AChangeCutOffIsTakenUpAllTheSame)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Set_Up_Server();
    ASSERT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=Before"));
    ASSERT_TRUE(tv_shows("Before"));
    const std::string daemon = Read_File(KELVARA_MT_DAEMON_PID_FILE);
    pid_t maker = fork();
    if (maker == 0) {
        _upnp_conf_ record = {};
        record.server_name = (char *)"After";
        if (Update_Upnp_Conf(&record, UPNP_CONF_SERVER_NAME, NULL, 1) == 0) raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(maker, waitpid(maker, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update itself failed";
    EXPECT_TRUE(tv_shows("After"));
    EXPECT_FALSE(File_Exists(KELVARA_MT_CHANGE));
    EXPECT_NE(daemon, Read_File(KELVARA_MT_DAEMON_PID_FILE));
    /* a whole change leaves no mark, and no second restart */
    ASSERT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=Whole"));
    EXPECT_FALSE(File_Exists(KELVARA_MT_CHANGE));
    EXPECT_TRUE(tv_shows("Whole"));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

} // namespace
