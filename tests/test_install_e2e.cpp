/* From an empty root to a running media server: install the app package,
 * run kelvara-setup -install and the control script's "start". */
#include "daemon.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The sound comes from ffmpeg's own sine generator, so the test needs no sample media. The
// extension of file picks the output format, and -y overwrites without asking.
std::string tone(const std::string &file)
{
    run_result r = Run_Program("/usr/bin/ffmpeg",
                               {"-loglevel", "quiet", "-f", "lavfi", "-i", "sine=frequency=660:duration=1", "-y", file},
                               {"PATH=/usr/bin:/bin"});
    return r.status == 0 ? "" : r.err;
}

TEST(InstallE2E, EmptyRootToRunningServer)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Reset_Root();
    run_result inst =
        Run_Program(KELVARA_CMAKE, {"--install", KELVARA_BUILD_DIR, "--prefix", Root()}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(0, inst.status) << inst.err;
    std::string app = KELVARA_APP_DIR;
    // EXPECT rather than ASSERT, so one run names every missing file instead of stopping at the
    // first.
    for (const char *f :
         {"/bin/kelvara-cgi", "/bin/kelvara-setup", "/bin/mediatomb", "/bin/kelvara-poststart",
          "/CONTROL/start-stop.sh", "/etc/config.xml.default", "/etc/js/import.js.default", "/etc/kelvara.conf"})
        EXPECT_TRUE(File_Exists(app + f)) << f;

    std::string v1 = At("/volume1");
    // mkdir makes one level at a time, so /Media has to come before /Media/Holiday.
    for (const char *d : {"/Media", "/Media/Holiday", "/Music"}) mkdir((v1 + d).c_str(), 0755);
    EXPECT_EQ("", tone(v1 + "/Media/Holiday/clip.mp3"));
    EXPECT_EQ("", tone(v1 + "/Music/song.mp3"));
    // The checks after the start trace back to these values: Hostname comes out as the
    // friendlyName, Name=kv0 as the interface, and each share's path as a location.
    Write_File(NAS_CONF_PATH, "[Basic]\nHostname=Family NAS\n[Network]\nInterfaces=Lan1\n"
                              "[Lan1]\nLabel=LAN1\nName=kv0\n[Shares]\nMedia=" +
                                  v1 + "/Media\nMusic=" + v1 + "/Music\n");

    run_result setup = Run_Program(app + "/bin/kelvara-setup", {"-install"}, {});
    ASSERT_EQ(0, setup.status) << setup.err;
    run_result start = Run_Program("/bin/sh", {app + "/CONTROL/start-stop.sh", "start"}, {});
    ASSERT_EQ(0, start.status) << start.err;

    // Waiting for the description comes first, so that the status is not read while the server is
    // still starting.
    EXPECT_TRUE(Wait_For_Daemon("/description.xml", "<friendlyName>Family NAS</friendlyName>", 30));
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    std::string xml = Read_File(KELVARA_MT_CONFIG);
    EXPECT_NE(std::string::npos, xml.find("<interface>kv0</interface>"));
    EXPECT_NE(std::string::npos, xml.find("location=\"" + v1 + "/Media\""));
    EXPECT_NE(std::string::npos, xml.find("location=\"" + v1 + "/Music\""));

    /* both shares' files were imported under their names */
    char password[64];
    ASSERT_EQ(0, Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "UiPassword", sizeof password, password));
    const std::string base = "/content/interface?req_type=auth&return_type=&sid=";
    bool imported = false;
    // Up to 120 rounds with 250 ms between them, about 30 s plus the requests. The sleep sits in
    // the loop header, so a round cut short by continue waits too. Each round logs in afresh.
    for (int i = 0; i < 120 && !imported; i++, usleep(250 * 1000)) {
        std::string sid_reply = Daemon_Get(base + "&action=get_sid");
        size_t at = sid_reply.find("\"sid\":\"");
        if (at == std::string::npos) continue;
        // The marker "sid":" is 7 characters long, so the value starts at at + 7; it is taken as a
        // fixed 36 characters.
        std::string sid = sid_reply.substr(at + 7, 36);
        std::string tok = Daemon_Get(base + sid + "&action=get_token");
        at = tok.find("\"token\":\"");
        if (at == std::string::npos) continue;
        // The token runs to its closing quote: with at = 10 the value starts at 19, and a quote
        // found at 22 gives 22 - 10 - 9 = 3 characters.
        tok = tok.substr(at + 9, tok.find('"', at + 9) - at - 9);
        // Without file arguments md5sum hashes its standard input, here the token followed
        // directly by the password. Its output starts with the 32 hex digits of the digest; the
        // rest is cut off.
        std::string hash = Run_Program("/usr/bin/md5sum", {}, {}, tok + password).out.substr(0, 32);
        Daemon_Get(base + sid + "&action=login&username=mediatomb&password=" + hash);
        std::string root =
            Daemon_Get("/content/interface?req_type=containers&return_type=&sid=" + sid + "&parent_id=0&select_it=0");
        // Both titles must appear in the same reply; a listing with only one of them leads to
        // another round.
        imported = root.find("\"title\":\"Media\"") != std::string::npos &&
                   root.find("\"title\":\"Music\"") != std::string::npos;
    }
    EXPECT_TRUE(imported);

    /* uninstalling stops the server and its supervisor; the settings stay */
    std::string settings = Read_File(KELVARA_CONF_PATH);
    EXPECT_EQ(0, Run_Program(app + "/bin/kelvara-setup", {"-uninstall"}, {}).status);
    EXPECT_EQ(UPNP_SERVER_STOPPED, Get_Upnp_Server_Status());
    // The status alone would not prove this: it also reads stopped while a supervisor lives
    // without its daemon, so both process names are looked up.
    EXPECT_EQ("", Pids_Named("gerbera"));
    EXPECT_EQ("", Pids_Named("mediatomb"));
    EXPECT_EQ(settings, Read_File(KELVARA_CONF_PATH));
}

} // namespace
