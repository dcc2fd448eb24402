/* kelvara-setup run as the package runs it. */
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

std::string value(const char *key, const char *section = "Global")
{
    char buf[512];
    return Get_Conf_File_String_Value(KELVARA_CONF_PATH, section, key, sizeof buf, buf) == 0 ? buf : "<none>";
}

class Setup : public ::testing::Test {
protected:
    std::string v1 = At("/volume1");
    void SetUp() override
    {
        Reset_Root();
        Install_Templates();
        // mkdir makes one level only, so the volume's own directory has to be there once the root
        // is reset.
        mkdir((v1 + "/Media").c_str(), 0755);
        mkdir((v1 + "/Music").c_str(), 0755);
        Write_File(KELVARA_CONF_PATH, "[Global]\n");
    }
    int setup(const std::vector<std::string> &args)
    {
        run_result r = Run_Program(KELVARA_SETUP_BIN, args, {});
        // Every run made through this helper must be silent, the failing ones too; the outcome is
        // told by the exit value alone.
        EXPECT_EQ("", r.out + r.err);
        return r.status;
    }
    // The shares end the text because their lines go straight under the last header. An empty
    // basic leaves out the whole section and with it the host name.
    void nas(const std::string &shares, const std::string &basic = "[Basic]\nHostname=Attic\n")
    {
        Write_File(NAS_CONF_PATH, basic +
                                      "[Network]\nInterfaces=Lan1,Lan2\n"
                                      "[Lan1]\nLabel=LAN1\nName=eth0\n"
                                      "[Lan2]\nLabel=LAN2\nName=eth1\n[Shares]\n" +
                                      shares);
    }
};

TEST_F(Setup, BadCommandLinesTouchNothing)
{
    nas("Music=" + v1 + "/Music\n");
    // An exit value keeps only the low 8 bits, so -EINVAL (-22) arrives as 256 - 22 = 234.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"install"}, {"-instal"}, {"--install"}, {""}})
        EXPECT_EQ(234, setup(args));
    EXPECT_EQ("[Global]\n", Read_File(KELVARA_CONF_PATH));
    EXPECT_FALSE(File_Exists(KELVARA_MT_CONFIG));
}

TEST_F(Setup, InstallSeedsTheSettings)
{
    nas("Media=" + v1 + "/Media\nMusic=" + v1 + "/Music\n");
    Write_File(KELVARA_CONF_PATH, "[Global]\nTranscode=3\nServerName=Mine\n");
    // The option is matched without regard to case, and a further argument does no harm.
    EXPECT_EQ(0, setup({"-INSTALL", "ignored"}));
    EXPECT_EQ("1", value("Enable"));
    // Installing seeds anew and does not merge: the stored 3 gives way to 0, and below the stored
    // name "Mine" to the host name.
    EXPECT_EQ("0", value("Transcode"));
    EXPECT_EQ("Attic", value("ServerName"));
    EXPECT_EQ("LAN1", value("IfName"));
    EXPECT_EQ("eth0", value("IfDev"));
    EXPECT_EQ(v1 + "/Media", value("Media", "Autoscan"));
    EXPECT_EQ(v1 + "/Music", value("Music", "Autoscan"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("<name>Attic</name>"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("names[1] = \"Music\";"));
    /* twice: the settings are seeded again, and "Music" is taken */
    EXPECT_EQ(239, setup({"-install"}));

    /* the kernel's watch limit is raised in a file of the app's own (when
       the machine's is lower), which uninstall takes away again */
    const std::string sysctl = At("/etc/sysctl.d/60-kelvara-inotify.conf");
    // This is the limit of the machine the test runs on, so which branch is checked depends on
    // that machine.
    long limit = atol(Read_File("/proc/sys/fs/inotify/max_user_watches").c_str());
    if (limit < 524288) {
        // The line break in front makes sure that the setting starts a line of its own and is not
        // part of a comment.
        EXPECT_NE(std::string::npos, Read_File(sysctl).find("\nfs.inotify.max_user_watches = 524288\n"));
    } else {
        EXPECT_FALSE(File_Exists(sysctl));
    }
    // Puts a file there in either case, so that uninstall has something to remove even where
    // install wrote none.
    Write_File(sysctl, "x");
    setup({"-uninstall"});
    EXPECT_FALSE(File_Exists(sysctl));
}

TEST_F(Setup, InstallWithoutHostNameOrShares)
{
    nas("", "");
    EXPECT_EQ(0, setup({"-install"}));
    EXPECT_EQ("Varnel NAS", value("ServerName"));
    EXPECT_EQ("1", value("Enable"));
    EXPECT_EQ("LAN1", value("IfName"));

    nas("Media=" + v1 + "/Media\n");
    // A second install succeeds here, unlike in the test above, because the first one found no
    // share and stored no folder whose name could be taken.
    EXPECT_EQ(0, setup({"-install"}));
    EXPECT_EQ(v1 + "/Media", value("Media", "Autoscan"));
    EXPECT_EQ("<none>", value("Music", "Autoscan"));

    /* no interface to bind to: the failure is the exit value */
    Write_File(KELVARA_CONF_PATH, "[Global]\n");
    Write_File(NAS_CONF_PATH, "[Basic]\nHostname=Attic\n[Shares]\nMusic=" + v1 + "/Music\n");
    // The settings are compared next: the run must give up before it writes anything, or a
    // half-seeded file would be left behind.
    EXPECT_EQ(256 - ENODEV, setup({"-install"}));
    EXPECT_EQ("[Global]\n", Read_File(KELVARA_CONF_PATH));
}

TEST_F(Setup, UpgradeMigratesTheLabelOnly)
{
    nas("");
    // Older settings hold the interface's section name, which becomes its label; a missing name
    // becomes the first label. The match heeds case, so "lan1" is kept as it is, and so is "LAN2",
    // already a label.
    struct {
        const char *stored; /* NULL: no IfName */
        const char *expect;
    } cases[] = {{"Lan1", "LAN1"}, {"Lan2", "LAN2"}, {"Lagg1", "LAN 1+2"},
                 {NULL, "LAN1"},   {"lan1", "lan1"}, {"LAN2", "LAN2"}};
    for (const auto &c : cases) {
        std::string settings = "[Global]\nEnable=0\nTranscode=2\nServerName=Kept\nUuid=u-1\n";
        if (c.stored) settings += std::string("IfName=") + c.stored + "\n";
        settings += "IfDev=eth1\n[Autoscan]\nOld=/volume1/Old\n";
        Write_File(KELVARA_CONF_PATH, settings);
        EXPECT_EQ(0, setup({"-Upgrade"})) << (c.stored ? c.stored : "none");
        EXPECT_EQ(c.expect, value("IfName"));
        // The one other stored value that changes: the text above has Enable=0, and an upgrade
        // turns it on.
        EXPECT_EQ("1", value("Enable"));
        EXPECT_EQ("2", value("Transcode"));
        EXPECT_EQ("Kept", value("ServerName"));
        EXPECT_EQ("u-1", value("Uuid"));
        // The device is not derived again from the label: it stays eth1 even where the label
        // becomes LAN1.
        EXPECT_EQ("eth1", value("IfDev"));
        EXPECT_EQ("/volume1/Old", value("Old", "Autoscan"));
        // The stored text has no password, so the upgrade makes one of 32 characters. The media
        // server's configuration must carry the same one, which is checked below.
        EXPECT_EQ(32u, value("UiPassword").size());
        EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("<name>Kept</name>"));
        EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("password=\"" + value("UiPassword") + "\""));
    }
}

/* A library of an earlier version beside the settings moves to the media
 * server's home; one there already is never replaced. */
TEST_F(Setup, UpgradeMovesAnOldLibraryHome)
{
    nas("");
    Write_File(KELVARA_CONF_PATH, "[Global]\nIfName=LAN1\n");
    Write_File(KELVARA_APP_DIR "/etc/mediatomb.db", "old library");
    EXPECT_EQ(0, setup({"-upgrade"}));
    EXPECT_EQ("old library", Read_File(KELVARA_MT_DATABASE));
    EXPECT_FALSE(File_Exists(KELVARA_APP_DIR "/etc/mediatomb.db"));
    Write_File(KELVARA_APP_DIR "/etc/mediatomb.db", "older still");
    // An old library that cannot be moved because one is there already is no failure: the upgrade
    // still ends with 0.
    EXPECT_EQ(0, setup({"-upgrade"}));
    EXPECT_EQ("old library", Read_File(KELVARA_MT_DATABASE));
}

} // namespace
