/* Settings commands reach the real media server: the generated files load
 * and the server shows what the settings say. */
#include "daemon.h"
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

/* The name a TV shows, once it is name. */
bool tv_shows(const std::string &name)
{
    tv_view v = Tv_Name(name);
    if (v.ok) printf("[ timing ] %s: on the TV %.2f s after the reply\n", name.c_str(), v.seconds);
    else printf("[ tv ] wanted %s, found %d, saw \"%s\" after %.2f s\n", name.c_str(), v.found,
                v.name.c_str(), v.seconds);
    return v.ok;
}

TEST(DaemonSettings, SetRenamesTheRunningServer)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Reset_Root();
    Install_Control();
    Install_Templates();
    Write_Nas_Conf("kv0");
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Start\n");

    const std::string name = "Tom & \"Jerry\" <3 \\ Küche";
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=" + Url(name)));
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_TRUE(tv_shows(name));

    /* a second change is taken up by the reload */
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=Second"));
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set_transcode&transcode=3&bind_interface=lan1"));
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ("{ \"success\": true, \"started\": false, \"state\": \"running\", \"state_detail\": \"\" }\n", Cgi("act=scan"));
    EXPECT_TRUE(tv_shows("Second"));

    /* the web interface accepts the generated account (login is checked in
       the web-interface client's tests); here it must at least answer */
    EXPECT_TRUE(Wait_For_Daemon("/content/interface?req_type=auth&return_type=&sid=&action=get_sid",
                                "\"sid\"", 30));
    EXPECT_EQ(0, Stop_Mediatomb(10000));

    /* stopped: no item counts (not an error); a rescan starts it and says
       so; the Start button's act starts it */
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"total\": 0, \"data\": [ ] }\n",
              Cgi("act=item_count&name=Any"));
    EXPECT_EQ("{ \"success\": true, \"started\": true, \"state\": \"running\", \"state_detail\": \"\" }\n", Cgi("act=scan"));
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30)); /* it reloads right after the start */
    EXPECT_TRUE(tv_shows("Second"));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
    EXPECT_EQ("{ \"success\": true, \"state\": \"running\", \"state_detail\": \"\" }\n", Cgi("act=start"));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

} // namespace
