/* The settings reader: the Global record and pages of scan folders. */
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Each path ends in its folder's name in lower case, which the page test uses to check that names
// and paths stay paired. The lengths of the Global values are counted on in the record test.
const char *kFivePairs = "[Global]\nEnable=1\nTranscode=3\nServerName=Den\nUuid=u-1\n"
                         "IfName=LAN1\nIfDev=eth0\n"
                         "[Autoscan]\nA=/v/a\nB=/v/b\nC=/v/c\nD=/v/d\nE=/v/e\n";

std::vector<std::string> names(const _scan_pair_ *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next) out.push_back(list->name);
    return out;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { Reset_Root(); }
    void settings(const std::string &text) { Write_File(KELVARA_CONF_PATH, text); }
};

TEST_F(Settings, RecordIsOneBlockWithEveryField)
{
    settings(kFivePairs);
    _upnp_conf_ *conf = NULL;
    // A limit of -1 sets no bound, and the NULL tree makes the call read the settings file itself.
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, &conf, NULL, NULL));
    EXPECT_EQ(1, conf->enable);
    EXPECT_EQ(3, conf->transcode);
    EXPECT_STREQ("Den", conf->server_name);
    EXPECT_STREQ("u-1", conf->uuid);
    EXPECT_STREQ("LAN1", conf->if_name);
    EXPECT_STREQ("eth0", conf->if_dev);
    /* the strings lie behind the record, one after the other */
    EXPECT_EQ((char *)(conf + 1), conf->server_name);
    // "Den" takes 4 bytes with its terminating zero and "LAN1" takes 5, so the next string starts
    // exactly that far on.
    EXPECT_EQ(conf->server_name + 4, conf->uuid);
    EXPECT_EQ(conf->if_dev, conf->if_name + 5);
    // One free is enough, because the strings are part of the record's block; none of them may be
    // freed alone or used after this.
    free(conf);
}

TEST_F(Settings, MissingEmptyAndUnreadableKeysGiveDefaults)
{
    // Covers three cases at once: a number that cannot be read, a key with an empty value, and
    // keys that are not there at all.
    settings("[Global]\nTranscode=lots\nServerName=\n");
    _upnp_conf_ *conf = NULL;
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, &conf, NULL, NULL));
    EXPECT_EQ(0, conf->enable);
    EXPECT_EQ(0, conf->transcode);
    // A missing string is an empty one and not NULL, so users of the record need no null check for
    // its fields.
    for (const char *s : {conf->server_name, conf->uuid, conf->if_name, conf->if_dev}) {
        ASSERT_NE(nullptr, s);
        EXPECT_STREQ("", s);
    }
    free(conf);
}

TEST_F(Settings, GlobalMustMatchWholeAndCaseSensitively)
{
    for (const char *text : {"[global]\nEnable=1\n[Autoscan]\nA=/v/a\n", "[Global2]\nEnable=1\n[Autoscan]\nA=/v/a\n",
                             "[Autoscan]\nA=/v/a\n", ""}) {
        settings(text);
        // Made-up pointers and a wrong total show that the failing call clears its outputs and
        // does not just leave them alone.
        _upnp_conf_ *conf = (_upnp_conf_ *)1;
        _scan_pair_ *list = (_scan_pair_ *)1;
        int total = 7;
        // When the record is asked for too, the missing section fails the whole call: no folders
        // come back even where the text has an Autoscan section.
        EXPECT_EQ(ERR_NO_GLOBAL_SECTION, Get_Upnp_Conf(0, -1, NULL, &conf, &list, &total)) << text;
        EXPECT_EQ(nullptr, conf);
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(0, total);
        /* a list request needs no Global section */
        EXPECT_EQ(0, Get_Upnp_Conf(0, -1, NULL, NULL, &list, &total));
        EXPECT_EQ(std::string(text).find("A=") != std::string::npos ? 1 : 0, total);
        Release_Upnp_Scan_List(list);
    }
    /* the first Global counts */
    settings("[Global]\nServerName=first\n[Global]\nServerName=second\n");
    _upnp_conf_ *conf = NULL;
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, &conf, NULL, NULL));
    EXPECT_STREQ("first", conf->server_name);
    free(conf);
}

TEST_F(Settings, TheFolderListIsReadInPages)
{
    settings(kFivePairs);
    // A limit of 0 or below means no bound. {1, 2} skips A and takes B and C; {3, 10} stops at the
    // end of the list; {5, 0} starts behind the last folder and gives an empty page, not an error.
    struct {
        int start, limit;
        bool want_total;
        std::vector<std::string> expect;
    } cases[] = {
        {1, 2, true, {"B", "C"}},
        {5, 0, true, {}},
        {0, 0, true, {"A", "B", "C", "D", "E"}},
        {0, -1, true, {"A", "B", "C", "D", "E"}},
        {3, 10, true, {"D", "E"}},
        {0, 2, false, {"A", "B"}},
    };
    for (const auto &c : cases) {
        _scan_pair_ *list = NULL;
        int total = -1;
        ASSERT_EQ(0, Get_Upnp_Conf(c.start, c.limit, NULL, NULL, &list, c.want_total ? &total : NULL));
        EXPECT_EQ(c.expect, names(list)) << c.start << "," << c.limit;
        if (c.want_total) {
            // The total counts the stored folders, not those on the page, so it is 5 even for the
            // empty page.
            EXPECT_EQ(5, total);
        }
        // An empty page is a NULL list, which has no first folder to look at.
        if (list) {
            EXPECT_EQ("/v/" + std::string(1, (char)tolower(list->name[0])), list->path);
        }
        Release_Upnp_Scan_List(list);
    }
}

TEST_F(Settings, NoOrEmptyAutoscanIsAnEmptyList)
{
    // A section that is missing and one without entries are the same to the caller: success with
    // no folders.
    for (const char *text : {"[Global]\n", "[Global]\n[Autoscan]\n"}) {
        settings(text);
        _scan_pair_ *list = (_scan_pair_ *)1;
        int total = 9;
        ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, NULL, &list, &total));
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(0, total);
    }
}

TEST_F(Settings, ArgumentFaultsLeaveOutputsEmpty)
{
    settings(kFivePairs);
    // A call that asks for neither the record nor the list is itself a fault.
    EXPECT_EQ(-EINVAL, Get_Upnp_Conf(0, -1, NULL, NULL, NULL, NULL));
    _upnp_conf_ *conf = (_upnp_conf_ *)1;
    _scan_pair_ *list = (_scan_pair_ *)1;
    int total = 3;
    EXPECT_EQ(-EINVAL, Get_Upnp_Conf(-1, -1, NULL, &conf, &list, &total));
    EXPECT_EQ(nullptr, conf);
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, total);
    /* total stays 0 when no list is asked for */
    total = 3;
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, &conf, NULL, &total));
    EXPECT_EQ(0, total);
    free(conf);
    /* an unreadable file gives the read's code */
    unlink(KELVARA_CONF_PATH);
    EXPECT_EQ(-ENOENT, Get_Upnp_Conf(0, -1, NULL, &conf, NULL, NULL));
}

TEST_F(Settings, GivenTreeIsReadNotChanged)
{
    settings(kFivePairs);
    _T_STR_SECT_NODE_ *tree = NULL;
    // The result is the number of sections read, here Global and Autoscan.
    ASSERT_EQ(2, Read_Conf_File(KELVARA_CONF_PATH, &tree));
    unlink(KELVARA_CONF_PATH); /* proves the tree, not the file, is read */
    _upnp_conf_ *conf = NULL;
    _scan_pair_ *list = NULL;
    int total = 0;
    // Start 2 passes over A and B, and the limit of 1 leaves C alone. The record comes from the
    // same tree in the same call.
    ASSERT_EQ(0, Get_Upnp_Conf(2, 1, tree, &conf, &list, &total));
    EXPECT_STREQ("Den", conf->server_name);
    EXPECT_EQ(std::vector<std::string>{"C"}, names(list));
    Release_Upnp_Scan_List(list);
    // A fault must leave the given tree usable as well: it stays the caller's, is looked into
    // below and is released here.
    EXPECT_EQ(-EINVAL, Get_Upnp_Conf(-1, 1, tree, NULL, &list, NULL));
    const char *v;
    EXPECT_EQ(0, Get_Sect_String_Pointer(tree, "Autoscan", "E", &v));
    EXPECT_STREQ("/v/e", v);
    free(conf);
    Release_Sect_List(tree);
    // Since an empty list is NULL, releasing one must be allowed.
    Release_Upnp_Scan_List(NULL);
}

} // namespace
