/* Settings commands reach the real media server: the generated files load
 * and the server shows what the settings say. */
#include "daemon.h"
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

namespace {

std::string xml_text(std::string s)
{
    const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &e : entities)
        for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1))
            s.replace(at, strlen(e.first), e.second);
    return s;
}

std::string friendly_name()
{
    std::string d = Daemon_Get("/description.xml");
    size_t a = d.find("<friendlyName>"), b = d.find("</friendlyName>");
    if (a == std::string::npos || b == std::string::npos) return "<none>";
    return xml_text(d.substr(a + 14, b - a - 14));
}

bool wait_for_name(const std::string &name)
{
    return Wait_Until([&] { return friendly_name() == name; }, 30);
}

TEST(DaemonSettings, SetRenamesTheRunningServer)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Reset_Root();
    Install_Control();
    Install_Templates();
    Write_Nas_Conf("kv0");
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Start\n");

    const std::string name = "Tom & \"Jerry\" <3 \\ Den";
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=" + Url(name)));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_TRUE(wait_for_name(name)) << friendly_name();

    /* a second change is taken up by the reload */
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set&server_name=Second"));
    EXPECT_TRUE(wait_for_name("Second")) << friendly_name();
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=set_transcode&transcode=3&bind_interface=lan1"));
    EXPECT_TRUE(wait_for_name("Second"));
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=scan"));
    EXPECT_TRUE(wait_for_name("Second"));

    /* the web interface accepts the generated account (login is checked in
       the web-interface client's tests); here it must at least answer */
    EXPECT_TRUE(Wait_For_Daemon("/content/interface?req_type=auth&return_type=&sid=&action=get_sid",
                                "\"sid\"", 30));
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

} // namespace
