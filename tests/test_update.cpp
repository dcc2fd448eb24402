/* The settings update transaction. */
#include "kelvara.h"
#include "nasconf.h"
#include "hostsvc.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

namespace {

// The settings every Update test starts from, compared byte for byte by expect_untouched. Extra
// and the [Other] section belong to nothing an update is asked to change, so they show whether
// foreign entries survive a rewrite.
const std::string kSettings = "[Global]\nEnable=0\nTranscode=1\nServerName=Den\n"
                              "Uuid=11111111-2222-3333-4444-555555555555\nUiPassword=secret\n"
                              "IfName=LAN1\nIfDev=eth0\nExtra=kept\n"
                              "[Autoscan]\nMusic=/volume1/Music\n"
                              "[Other]\nX=y\n";

std::string value(const char *section, const char *key)
{
    char buf[256];
    return Get_Conf_File_String_Value(KELVARA_CONF_PATH, section, key, sizeof buf, buf) == 0 ? buf : "<none>";
}

// Joins the registered shares in the order of their numbered keys and stops at the first number
// that is missing. Keys 1=Movies and 2=Films give "Movies;Films;", while a gap left by a removal
// would cut the result short.
std::string registered()
{
    std::string reg = At("/var/lib/nasplat/share-register.conf"), out;
    char buf[256];
    for (int i = 1;
         Get_Conf_File_String_Value(reg.c_str(), "app#kelvara", std::to_string(i).c_str(), sizeof buf, buf) == 0; i++)
        out += std::string(buf) + ";";
    return out;
}

/* Lower-case hex digit groups of the given lengths joined by '-'. */
bool hex_groups(const std::string &text, std::initializer_list<size_t> groups)
{
    // One position runs through the whole text. It is 0 just before the first group, so no '-' is
    // expected there; before a later group the test itself steps over the separator.
    size_t at = 0;
    for (size_t n : groups) {
        if (at != 0 && (at >= text.size() || text[at++] != '-')) return false;
        for (size_t i = 0; i < n; i++, at++)
            if (at >= text.size() || !strchr("0123456789abcdef", text[at])) return false;
    }
    // Text left after the last group fails too: {8, 4, 4, 4, 12} accepts exactly 32 digits and 4
    // dashes, 36 characters.
    return at == text.size();
}

// Builds one node of a scan list without copying anything: the strings and the next node must
// outlive the update that is given the list. A NULL path asks for the folder of that name to be
// removed.
_scan_pair_ pair(const char *name, const char *path, _scan_pair_ *next = NULL)
{
    return _scan_pair_{next, (char *)name, (char *)path, SCAN_MEDIA_ALL};
}

// Gives each test a fresh root with both templates, two network interfaces, known settings and two
// marker files in place of the generated ones. The tests then call Update_Upnp_Conf in this
// process and judge it by its return code and by the files it leaves.
class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset_Root();
        Install_Templates();
        Write_File(NAS_CONF_PATH, "[Network]\nInterfaces=Lan1,Lan2\n[Lan1]\nLabel=LAN1\n"
                                  "Name=eth0\n[Lan2]\nLabel=LAN2\nName=eth1\n");
        Write_File(KELVARA_CONF_PATH, kSettings);
        // Neither marker looks like generated output, so a test can tell a file that was replaced
        // from one that was left alone.
        Write_File(KELVARA_MT_CONFIG, "old config");
        Write_File(KELVARA_MT_IMPORT, "old import");
    }
    // Holds only while the test itself has not rewritten one of the three files, since the
    // comparison is with what SetUp stored.
    void expect_untouched()
    {
        EXPECT_EQ(kSettings, Read_File(KELVARA_CONF_PATH));
        EXPECT_EQ("old config", Read_File(KELVARA_MT_CONFIG));
        EXPECT_EQ("old import", Read_File(KELVARA_MT_IMPORT));
    }
};

TEST_F(Update, ChangesOnlyWhatTheMaskSelects)
{
    // Enable, transcode and the interface all differ from the stored settings, but the mask names
    // the server name alone, so 7, 2 and "lan2" must not reach the file.
    _upnp_conf_ conf = {7, 2, (char *)"New & Name", NULL, (char *)"lan2", NULL};
    ASSERT_EQ(0, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    EXPECT_EQ("New & Name", value("Global", "ServerName"));
    EXPECT_EQ("0", value("Global", "Enable"));
    EXPECT_EQ("1", value("Global", "Transcode"));
    EXPECT_EQ("LAN1", value("Global", "IfName"));
    EXPECT_EQ("kept", value("Global", "Extra"));
    EXPECT_EQ("y", value("Other", "X"));
    EXPECT_EQ("11111111-2222-3333-4444-555555555555", value("Global", "Uuid"));
    std::string xml = Read_File(KELVARA_MT_CONFIG);
    // The settings keep the name as typed; the ampersand is escaped only on its way into the XML.
    EXPECT_NE(std::string::npos, xml.find("<name>New &amp; Name</name>"));
    EXPECT_NE(std::string::npos, xml.find("password=\"secret\""));
    EXPECT_NE(std::string::npos, xml.find("<udn>uuid:11111111-2222-3333-4444-555555555555</udn>"));
    /* the stored folder lies in no share of this NAS: kept in the settings,
       not given to the media server */
    EXPECT_EQ("/volume1/Music", value("Autoscan", "Music"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("] = \"Music\";"));
    /* the settings are root's alone; the configuration (with the password
       too) is readable by the media server's group and nobody else, from
       the moment it takes its place */
    struct stat st;
    stat(KELVARA_CONF_PATH, &st);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    stat(KELVARA_MT_CONFIG, &st);
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_EQ(getpwnam(KELVARA_MT_USER)->pw_gid, st.st_gid);

    // The same structure with the other three bits: Enable is stored as the 7 it was given, not
    // reduced to 1, and "lan2" finds the label LAN2 whatever its letter case, which brings in that
    // interface's device, eth1.
    ASSERT_EQ(0, Update_Upnp_Conf(&conf, UPNP_CONF_ENABLE | UPNP_CONF_TRANSCODE | UPNP_CONF_BIND_IF, NULL, 1));
    EXPECT_EQ("7", value("Global", "Enable"));
    EXPECT_EQ("2", value("Global", "Transcode"));
    EXPECT_EQ("LAN2", value("Global", "IfName")); /* spelled as the list spells it */
    EXPECT_EQ("eth1", value("Global", "IfDev"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("<interface>eth1</interface>"));

    // An unknown interface name is no error. The update falls back to the first interface the NAS
    // lists, LAN1 with eth0.
    conf.if_name = (char *)"nothing like it";
    ASSERT_EQ(0, Update_Upnp_Conf(&conf, UPNP_CONF_BIND_IF, NULL, 1));
    EXPECT_EQ("LAN1", value("Global", "IfName"));
    EXPECT_EQ("eth0", value("Global", "IfDev"));
}

TEST_F(Update, RepairsSecretsAndInterface)
{
    // Uuid is present but empty, UiPassword and both interface keys are absent. An update that
    // only adds a folder has to fill in all four.
    Write_File(KELVARA_CONF_PATH, "[Global]\nUuid=\nServerName=Den\n");
    _scan_pair_ add = pair("Video", "/volume1/Video");
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &add, 1));
    std::string uuid = value("Global", "Uuid"), password = value("Global", "UiPassword");
    EXPECT_TRUE(hex_groups(uuid, {8, 4, 4, 4, 12})) << uuid;
    EXPECT_TRUE(hex_groups(password, {32})) << password;
    EXPECT_EQ("LAN1", value("Global", "IfName"));
    EXPECT_EQ("eth0", value("Global", "IfDev"));
    std::string xml = Read_File(KELVARA_MT_CONFIG);
    EXPECT_NE(std::string::npos, xml.find("<udn>uuid:" + uuid + "</udn>"));
    EXPECT_NE(std::string::npos, xml.find("password=\"" + password + "\""));
    // The password must be a secret of its own, not the uuid used twice: the uuid stands in the
    // configuration as the udn.
    EXPECT_EQ(std::string::npos, xml.find("password=\"" + uuid));

    /* present values stay; a present IfDev is not repaired */
    Write_File(KELVARA_CONF_PATH, "[Global]\nUuid=" + uuid + "\nUiPassword=" + password + "\nIfAjta=Ndj\nJmDua=rzj2\n");
    // Old and eth7 match no interface in the NAS configuration, so keeping them shows that a
    // stored device is not checked against that list here.
    _scan_pair_ another = pair("Photos", "/volume1/Photos");
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &another, 1));
    EXPECT_EQ(uuid, value("Global", "Uuid"));
    EXPECT_EQ(password, value("Global", "UiPassword"));
    EXPECT_EQ("Old", value("Global", "IfName"));
    EXPECT_EQ("eth7", value("Global", "IfDev"));
    /* the Autoscan section was created at the end */
    EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("[Autoscan]\nPhotos="));
}

TEST_F(Update, ScanFoldersAndShareRegistration)
{
    /* shares are what the NAS declares, whatever the path's components */
    const std::string music = At("/volume1/Music"), movies = At("/volume1/Movies"), lower = At("/volume1/movies"),
                      films = At("/volume2/Movies");
    for (const std::string &d : {music, movies + "/2020", movies + "/2021", lower + "/x", films})
        ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", d}, {}).status);
    Write_File(NAS_CONF_PATH, "[Network]\nInterfaces=Lan1\n[Lan1]\nLabel=LAN1\nName=eth0\n"
                              "[Shares]\nMusic=" +
                                  music + "\nMovies=" + movies + "\nmovies=" + lower + "\nFilms=" + films + "\n");
    Write_File(KELVARA_CONF_PATH, "[Global]\nIfName=LAN1\nIfDev=eth0\n[Autoscan]\nMusic=" + music + "\n");
    const std::string p2020 = movies + "/2020", p2021 = movies + "/2021", px = lower + "/x";
    // Built from the last node to the first, because each one takes the address of its successor.
    // The update walks M2020, M2021, movies, Movies2, Single.
    _scan_pair_ c = pair("Single", "/volume9");
    _scan_pair_ b = pair("Movies2", films.c_str(), &c);
    _scan_pair_ a2 = pair("movies", px.c_str(), &b);
    _scan_pair_ a1 = pair("M2021", p2021.c_str(), &a2);
    _scan_pair_ a0 = pair("M2020", p2020.c_str(), &a1);
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &a0, 1));
    // Shares are registered once each, in the order of their first folder: the stored Music comes
    // first, M2020 and M2021 together give one Movies, movies is a different share by letter case,
    // Movies2 lies in Films, and /volume9 adds nothing.
    EXPECT_EQ("Music;Movies;movies;Films;", registered());
    /* a folder in no share is kept but not served */
    EXPECT_EQ("/volume9", value("Autoscan", "Single"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("\"/volume9\""));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("\"Single\""));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("\"M2021\""));

    /* a link inside a share that now leads out of it: left out as well */
    const std::string link = movies + "/Elsewhere";
    // The link's target is still inside the Movies share, so the folder is served, under the
    // link's own path and not the target's.
    ASSERT_EQ(0, symlink(p2020.c_str(), link.c_str()));
    _scan_pair_ linked = pair("Linked", link.c_str());
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &linked, 1));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_CONFIG).find("location=\"" + link + "\""));
    unlink(link.c_str());
    ASSERT_EQ(0, symlink("/etc", link.c_str()));
    // This update names no folder at all. The stored link is nevertheless left out, so the share
    // check has to be made again for the stored folders at each update, not just when one is
    // added.
    _upnp_conf_ rename = {0, 0, (char *)"Again", NULL, NULL, NULL};
    ASSERT_EQ(0, Update_Upnp_Conf(&rename, UPNP_CONF_SERVER_NAME, NULL, 1));
    EXPECT_EQ(link, value("Autoscan", "Linked"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_CONFIG).find(link));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("\"Linked\""));
    unlink(link.c_str());
    _scan_pair_ unlink_pair = pair("Linked", NULL);
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &unlink_pair, 1));

    /* a remove list: gone from the settings, both files and the registration */
    _scan_pair_ r2 = pair("movies", NULL);
    _scan_pair_ r1 = pair("Music", NULL, &r2);
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &r1, 1));
    EXPECT_EQ("<none>", value("Autoscan", "Music"));
    // Movies moves up to key 1 and Films to key 2; were the old numbers kept, registered() would
    // stop at once and return an empty string.
    EXPECT_EQ("Movies;Films;", registered());
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_CONFIG).find(music));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("] = \"Music\";"));

    // Reuses the nodes a1 to c, still linked from the first list; clearing their paths turns them
    // into removals. The entry "movies" is already gone by now, so this also shows that removing
    // an absent folder is not an error.
    _scan_pair_ all = pair("M2020", NULL, &a1);
    a1.path = NULL;
    b.path = NULL;
    c.path = NULL;
    a2.path = NULL;
    ASSERT_EQ(0, Update_Upnp_Conf(NULL, 0, &all, 1));
    EXPECT_EQ("", registered());
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("NOT_EXIST"));
}

/* The temporary copies lying beside the live files. */
std::vector<std::string> temps()
{
    std::vector<std::string> out;
    for (const char *dir : {KELVARA_APP_DIR "/etc", KELVARA_APP_DIR "/etc/js"}) {
        DIR *d = opendir(dir);
        // A directory that cannot be opened counts as empty. Entries come in no fixed order, hence
        // the sort below, which lets callers compare whole vectors.
        while (struct dirent *de = d ? readdir(d) : NULL)
            if (strstr(de->d_name, ".tmp.")) out.push_back(de->d_name);
        if (d) closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Update, FailuresBeforeTheRenamesChangeNothing)
{
    EXPECT_EQ(-EINVAL, Update_Upnp_Conf(NULL, 0, NULL, 1));
    _upnp_conf_ conf = {1, 0, (char *)"X", NULL, NULL, NULL};

    unlink(KELVARA_MT_CONFIG_TPL);
    EXPECT_EQ(-ENOENT, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    expect_untouched();
    // Puts the configuration template back, so that the next -ENOENT can come only from the import
    // template.
    Install_Templates();
    unlink(KELVARA_MT_IMPORT_TPL);
    EXPECT_EQ(-ENOENT, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    expect_untouched();
    Install_Templates();
    /* and a failed update leaves no copies behind */
    EXPECT_EQ(std::vector<std::string>{}, temps());

    /* the temporary settings copy cannot be written */
    std::string blocked = std::string(KELVARA_CONF_PATH) + ".tmp." + std::to_string(getpid());
    unlink(blocked.c_str()); /* the copy an earlier failure left */
    // An update names its copy after the live file and its own process id. It runs in this
    // process, so a directory under that name makes opening the copy fail with EISDIR.
    mkdir(blocked.c_str(), 0755);
    EXPECT_EQ(-EISDIR, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    expect_untouched();
    rmdir(blocked.c_str());

    /* nothing to bind to: a failure, and nothing stored */
    Write_File(NAS_CONF_PATH, "[Network]\nInterfaces=Lan1\n[Lan1]\nLabel=LAN1\n");
    // LAN1 is now listed without a Name, so there is no device. The update fails although the
    // settings still hold IfDev=eth0 and the mask asks only for a new server name.
    EXPECT_EQ(-ENODEV, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    expect_untouched();

    // Section names are matched with their letter case, so [global] does not serve as [Global].
    // Unlike a missing Autoscan section, a missing Global one is not created.
    Write_File(KELVARA_CONF_PATH, "[global]\nServerName=x\n");
    EXPECT_EQ(ERR_NO_GLOBAL_SECTION, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    EXPECT_EQ("[global]\nServerName=x\n", Read_File(KELVARA_CONF_PATH));
}

TEST_F(Update, CopiesOfDeadUpdatesAreRemoved)
{
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    // Reaping the child frees its process id; until then a zombie would still hold it.
    waitpid(dead, NULL, 0);
    pid_t live = fork();
    if (live == 0) {
        // Keeps the paused child from outliving the test program if that ends before the kill
        // below.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pause();
        _exit(0);
    }
    const std::string d = std::to_string(dead), l = std::to_string(live);
    for (const std::string &f : {std::string(KELVARA_CONF_PATH ".tmp.") + d, std::string(KELVARA_MT_CONFIG ".tmp.") + d,
                                 std::string(KELVARA_MT_IMPORT ".tmp.") + d, std::string(KELVARA_CONF_PATH ".tmp.") + l,
                                 std::string(KELVARA_CONF_PATH ".tmp.x")})
        Write_File(f, "UiPassword=secret\n");
    _upnp_conf_ conf = {1, 0, (char *)"X", NULL, NULL, NULL};
    ASSERT_EQ(0, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    /* a running process's copy and names of other forms stay */
    EXPECT_EQ((std::vector<std::string>{"kelvara.conf.tmp." + l, "kelvara.conf.tmp.x"}), temps());
    kill(live, SIGKILL);
    waitpid(live, NULL, 0);
}

TEST_F(Update, LockHeldElsewhere)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int h;
        Get_File_Lock(KELVARA_CONF_PATH, 0, &h);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte, which it does after asking for the lock, so the
    // update below cannot get there first.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    g_iLockWaitMs = 300; /* (the wait itself is the lock's, tested there) */
    /* argument faults come before the lock */
    EXPECT_EQ(-EINVAL, Update_Upnp_Conf(NULL, 0, NULL, 1));
    _upnp_conf_ conf = {1, 0, (char *)"X", NULL, NULL, NULL};
    EXPECT_EQ(-ENOLCK, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    expect_untouched();
    // The lock goes with the process that held it, which the successful update at the end relies
    // on.
    kill(holder, SIGKILL);
    waitpid(holder, NULL, 0);
    // The wait is a global shared by the tests of this process, so the shortened value must not
    // stay behind.
    g_iLockWaitMs = KELVARA_LOCK_WAIT;
    EXPECT_EQ(0, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
}

TEST_F(Update, FailedRenameLeavesTheDescribedState)
{
    /* the import script's place is taken by a directory that is not empty */
    unlink(KELVARA_MT_IMPORT);
    mkdir(KELVARA_MT_IMPORT, 0755);
    Write_File(std::string(KELVARA_MT_IMPORT) + "/x", "");
    _upnp_conf_ conf = {1, 0, (char *)"Renamed", NULL, NULL, NULL};
    EXPECT_EQ(-EISDIR, Update_Upnp_Conf(&conf, UPNP_CONF_SERVER_NAME, NULL, 1));
    // Shows the order of the renames: the settings are already in place when the import script
    // fails, and the configuration, which comes after it, is still the old one.
    EXPECT_EQ("Renamed", value("Global", "ServerName"));
    EXPECT_EQ("old config", Read_File(KELVARA_MT_CONFIG));
    /* the copies not renamed yet are removed with the failure */
    std::string pid = std::to_string(getpid());
    EXPECT_FALSE(File_Exists(std::string(KELVARA_MT_IMPORT) + ".tmp." + pid));
    EXPECT_FALSE(File_Exists(std::string(KELVARA_MT_CONFIG) + ".tmp." + pid));
}

} // namespace
