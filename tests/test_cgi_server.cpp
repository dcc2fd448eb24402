/* kelvara-cgi: the server view, the interface list and the volume check. */
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

const char *kNas = "[Basic]\nDateFormat=1\nTimeFormat=1\n"
                   "[Network]\nInterfaces=Lan1,Lan2\n"
                   "[Lan1]\nLabel=LAN1\nName=lo\n[Lan2]\nLabel=LAN2\nName=eth9\n";

class CgiServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset_Root();
        Write_File(NAS_CONF_PATH, kNas);
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Den \"NAS\"\nIfName=LAN1\nIfDev=lo\n"
                                      "[Autoscan]\nA=/volume1/A\nOne=/x\nB=/volume1/B/deep\nC=/volume2/C\n"
                                      /* what B serves; a name without a folder and a value that
                      is no list of kinds change nothing */
                                      "[AutoscanMedia]\nB=photo,audio\nGone=audio\nC=films\n");
    }
};

std::string view(const std::string &status, const std::string &scan, const std::string &formats, int total,
                 const std::string &data)
{
    return "{ \"success\": true, \"status\": " + status +
           ", \"state\": \"stopped\", \"state_detail\": \"\", \"change_waits\": false, " +
           "\"scanning\": false, \"scan_path\": \"\", \"watch_dirs\": 0, \"watch_limit\": -1, "
           "\"watch_short\": false, \"network_folders\": \"\", \"unreadable_files\": 0, \"unreadable_folders\": \"\"" +
           ", \"kept_files\": 0, \"kept_file\": \"\", \"server_name\": \"Den \\\"NAS\\\"\", " + scan + ", " + formats +
           ", \"bind_interface\": \"LAN1\", \"total\": " + std::to_string(total) + ", \"data\": [ " + data + " ] }\n";
}

const std::string kNoScan = "\"scan_year\": 0, \"scan_month\": 0, \"scan_day\": 0, "
                            "\"scan_hour\": 0, \"scan_minute\": 0, \"scan_second\": 0, \"scan_zone\": \"\"";
const std::string kFormats = "\"date_format\": 1, \"time_format\": 1";

TEST_F(CgiServer, TheServerViewPagesThroughTheFolders)
{
    const std::string all = ", \"media\": \"audio,video,photo\" }";
    const std::string a = "{ \"name\": \"A\", \"path\": \"\\/A\", \"full_path\": \"\\/volume1\\/A\"" + all;
    const std::string b = "{ \"name\": \"B\", \"path\": \"\\/B\\/deep\", \"full_path\": \"\\/volume1\\/B\\/deep\", "
                          "\"media\": \"audio,photo\" }";
    const std::string c = "{ \"name\": \"C\", \"path\": \"\\/C\", \"full_path\": \"\\/volume2\\/C\"" + all;
    struct {
        const char *query;
        std::string data;
    } cases[] = {
        {"start=0&limit=0", a + ", " + b + ", " + c},
        {"start=0&limit=-5", a + ", " + b + ", " + c},
        {"start=0&limit=2", a}, /* the one-component path is not shown */
        {"start=2&limit=1", b},
        {"start=9&limit=1", ""},
    };
    for (const auto &cs : cases) {
        std::string reply = Cgi(std::string("act=show&tab=share&") + cs.query);
        std::string data = cs.data.empty() ? "" : cs.data;
        std::string expect = view("1", kNoScan, kFormats, 4, data);
        if (data.empty()) expect.replace(expect.find("[  ]"), 4, "[ ]");
        EXPECT_EQ(expect, reply) << cs.query;
    }
}

TEST_F(CgiServer, ScanTimeAndDefaults)
{
    Write_File(KELVARA_MT_DATABASE, "db");
    struct timeval tv[2] = {{1767225599, 0}, {1767225599, 0}}; /* 2025-12-31 23:59:59 UTC */
    utimes(KELVARA_MT_DATABASE, tv);
    Write_File(NAS_CONF_PATH, "[Basic]\nDateFormat=x\n");
    std::string scan = "\"scan_year\": 2025, \"scan_month\": 12, \"scan_day\": 31, "
                       "\"scan_hour\": 23, \"scan_minute\": 59, \"scan_second\": 59, \"scan_zone\": \"UTC\"";
    EXPECT_EQ(view("1", scan, "\"date_format\": 3, \"time_format\": 0", 4,
                   "{ \"name\": \"A\", \"path\": \"\\/A\", \"full_path\": \"\\/volume1\\/A\", "
                   "\"media\": \"audio,video,photo\" }"),
              Cgi("act=show&tab=share&start=0&limit=1"));
}

TEST_F(CgiServer, ServerViewFaults)
{
    const std::string bad = "{ \"success\": false, \"error_code\": 5302 }\n";
    for (const char *q : {"act=show&tab=share", "act=show&tab=share&start=0", "act=show&tab=share&start=-1&limit=0",
                          "act=show&tab=share&start=0&limit=ten", "act=show&tab=share&start=1.5&limit=0"})
        EXPECT_EQ(bad, Cgi(q)) << q;
    Write_File(KELVARA_CONF_PATH, "[Autoscan]\nA=/volume1/A\n");
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Get_Upnp_Conf() is "
              "failed. (-231)\" }\n",
              Cgi("act=show&tab=share&start=0&limit=0"));
}

TEST_F(CgiServer, InterfaceListAndVolume)
{
    /* each with its address and whether it is connected: the loopback
       device is, a device that does not exist is not */
    EXPECT_EQ("{ \"success\": true, \"total\": 2, \"data\": [ { \"bind_interface\": \"LAN1\", "
              "\"address\": \"127.0.0.1\", \"connected\": true }, "
              "{ \"bind_interface\": \"LAN2\", \"address\": \"\", \"connected\": false } ] }\n",
              Cgi("act=list_if"));
    const std::string fallback =
        "{ \"success\": true, \"total\": 1, \"data\": [ { \"bind_interface\": \"LAN1\" } ] }\n";
    Write_File(NAS_CONF_PATH, "[Network]\nInterfaces=Lan1\n[Lan1]\nLabel=Port A\n");
    EXPECT_EQ(fallback, Cgi("act=list_if"));
    unlink(NAS_CONF_PATH);
    EXPECT_EQ(fallback, Cgi("act=list_if"));

    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=check_volume"));

    /* the app directory mounted read-only, in a mount namespace of its own */
    std::string app = KELVARA_APP_DIR, token = New_Session();
    run_result r = Run_Program(
        "/usr/bin/unshare",
        {"-m", "sh", "-c",
         "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && "
         "exec \"$2\"",
         "sh", app, KELVARA_CGI_BIN},
        {"QUERY_STRING=act=check_volume", "HTTP_COOKIE=nas_sid=" + token, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5051, \"error_msg\": \"The Base dir of kelvara "
              "is located at a read-only volume.\" }\n",
              r.out)
        << r.err;
}

/* The folder picker: the shares, then directories inside one, never
 * anything outside them. */
TEST_F(CgiServer, BrowseStaysInsideTheShares)
{
    const std::string music = At("/volume1/Music"), films = At("/volume1/Films");
    for (const std::string &d : {music + "/Rock", music + "/Jazz", music + "/.hidden", films, At("/volume1/private")})
        Run_Program("/bin/mkdir", {"-p", d}, {});
    Write_File(music + "/cover.jpg", "x"); /* files are no choice */
    symlink(At("/volume1/private").c_str(), (music + "/escape").c_str());
    symlink((music + "/Rock").c_str(), (music + "/Rock link").c_str());
    /* into another share: listed, as the folder it leads to (which an add
       takes; the link's own path it refuses) */
    symlink(films.c_str(), (music + "/to Films").c_str());
    Write_File(NAS_CONF_PATH, std::string(kNas) + "[Shares]\nMusic=" + music + "/\nFilms=" + films +
                                  "\nGone=" + At("/volume1/gone") + "\n");

    auto j = [](const std::string &t) {
        std::string out;
        for (char c : t) out += c == '/' ? std::string("\\/") : std::string(1, c);
        return out;
    };
    EXPECT_EQ("{ \"success\": true, \"path\": \"\", \"share\": \"\", \"parent\": \"\", \"total\": 2, \"more\": 0, "
              "\"data\": [ { \"name\": \"Music\", \"path\": \"" +
                  j(music) +
                  "\" }, "
                  "{ \"name\": \"Films\", \"path\": \"" +
                  j(films) + "\" } ] }\n",
              Cgi("act=browse"));
    EXPECT_EQ("{ \"success\": true, \"path\": \"" + j(music) +
                  "\", \"share\": \"Music\", \"parent\": \"\", "
                  "\"total\": 4, \"more\": 0, \"data\": [ { \"name\": \"Jazz\", \"path\": \"" +
                  j(music) +
                  "\\/Jazz\" }, "
                  "{ \"name\": \"Rock\", \"path\": \"" +
                  j(music) +
                  "\\/Rock\" }, "
                  "{ \"name\": \"Rock link\", \"path\": \"" +
                  j(music) +
                  "\\/Rock link\" }, "
                  "{ \"name\": \"to Films\", \"path\": \"" +
                  j(films) + "\" } ] }\n",
              Cgi("act=browse&path=" + Url(music + "//")));
    EXPECT_EQ("{ \"success\": true, \"path\": \"" + j(music) + "\\/Rock\", \"share\": \"Music\", \"parent\": \"" +
                  j(music) + "\", \"total\": 0, \"more\": 0, \"data\": [ ] }\n",
              Cgi("act=browse&path=" + Url(music + "/Rock/")));
    /* the same place as owners name it: the share, then folders */
    for (const char *place : {"Music/Rock", "/Music/Rock/"})
        EXPECT_EQ(Cgi("act=browse&path=" + Url(music + "/Rock")), Cgi("act=browse&path=" + Url(place))) << place;

    const std::string outside = "{ \"success\": false, \"error_code\": 5011, \"error_msg\": \"The path is "
                                "not inside a shared folder.\" }\n";
    const std::string missing = "{ \"success\": false, \"error_code\": 5012, \"error_msg\": \"The folder "
                                "does not exist.\" }\n";
    struct {
        std::string path, reply;
    } refused[] = {
        {"/etc", outside},
        {"Nowhere/Rock", outside}, /* relative, and no share of that name */
        {"Music/escape", outside}, /* a share's place that leads out */
        {music + "/../private", outside},
        {music + "/escape", outside},   /* a link out of the share */
        {music + "/to Films", outside}, /* and one into another */
        {At("/volume1/private"), outside},
        {music + "/Pop", missing},
        {music + "/cover.jpg", missing},
        {std::string(4096, 'a'), "{ \"success\": false, \"error_code\": 5302 }\n"},
    };
    for (const auto &r : refused) EXPECT_EQ(r.reply, Cgi("act=browse&path=" + Url(r.path))) << r.path;

    /* files too, when asked for (to pick one to be explained): plain ones,
       not links nor hidden ones */
    Write_File(music + "/.secret.mp3", "x");
    ASSERT_EQ(0, symlink(At("/volume1/private").c_str(), (music + "/out.mp3").c_str()));
    std::string with_files = Cgi("act=browse&files=1&path=" + Url(music));
    EXPECT_NE(std::string::npos, with_files.find("\"files_total\": 1, \"files\": [ { \"name\": \"cover.jpg\", "
                                                 "\"path\": \"" +
                                                 j(music) + "\\/cover.jpg\" } ] }"))
        << with_files;
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n", Cgi("act=browse&files=yes&path=" + Url(music)));
}

/* A directory of many folders: the reply lists the first 1,000 in order
 * and says how many more there are; a filter narrows them down, a limit
 * of 0 only checks the path; a link out of the share is never counted. */
TEST_F(CgiServer, BrowseOfAHugeDirectoryIsBounded)
{
    const std::string music = At("/volume1/Music"), big = music + "/Big";
    Run_Program("/bin/mkdir", {"-p", big, At("/volume1/private")}, {});
    for (int i = 0; i < 1500; i++) {
        char name[32];
        snprintf(name, sizeof name, "/Album %04d", i);
        ASSERT_EQ(0, mkdir((big + name).c_str(), 0755));
    }
    Write_File(big + "/notes.txt", "x");
    ASSERT_EQ(0, symlink(At("/volume1/private").c_str(), (big + "/Album out").c_str()));
    Write_File(NAS_CONF_PATH, std::string(kNas) + "[Shares]\nMusic=" + music + "\n");

    const std::string head = "{ \"success\": true, \"path\": \"";
    std::string all = Cgi("act=browse&path=" + Url(big));
    EXPECT_NE(std::string::npos, all.find("\"total\": 1500, \"more\": 500, ")) << all.substr(0, 300);
    EXPECT_NE(std::string::npos, all.find("Album 0999\"")) << all.substr(all.size() - 200);
    EXPECT_EQ(std::string::npos, all.find("Album 1000\""));

    std::string some = Cgi("act=browse&filter=ALBUM%20149&path=" + Url(big));
    EXPECT_NE(std::string::npos, some.find("\"total\": 10, \"more\": 0, ")) << some;
    EXPECT_NE(std::string::npos, some.find("Album 1499\"")) << some;

    EXPECT_NE(std::string::npos,
              Cgi("act=browse&limit=0&path=" + Url(big)).find("\"total\": 1500, \"more\": 1500, \"data\": [ ] }"));
    EXPECT_EQ(0u, Cgi("act=browse&filter=Mus&limit=1")
                      .find(head + "\", \"share\": \"\", \"parent\": \"\", \"total\": 1, \"more\": 0"));
    for (const char *bad : {"-1", "1001", "x", "99999"})
        EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n",
                  Cgi(std::string("act=browse&limit=") + bad + "&path=" + Url(big)))
            << bad;
}

/* A link in the path swapped between inside and outside the share while
 * browsing: what is listed is always inside (the directory is judged as
 * opened, not looked up again by name). */
TEST_F(CgiServer, BrowseAcrossASwappedLinkStaysInside)
{
    const std::string music = At("/volume1/Music"), outside = At("/volume1/private");
    for (const std::string &d : {music + "/Jazz/Inner", outside + "/secret"}) Run_Program("/bin/mkdir", {"-p", d}, {});
    Write_File(NAS_CONF_PATH, std::string(kNas) + "[Shares]\nMusic=" + music + "\n");
    const std::string link = music + "/Swing", temp = music + "/.swing";
    ASSERT_EQ(0, symlink((music + "/Jazz").c_str(), link.c_str()));
    std::atomic<bool> stop(false);
    std::thread swapper([&] {
        for (int i = 0; !stop; i++) {
            unlink(temp.c_str());
            if (symlink(i % 2 ? outside.c_str() : (music + "/Jazz").c_str(), temp.c_str()) == 0)
                rename(temp.c_str(), link.c_str());
        }
    });
    int listed = 0, leaked = 0;
    for (int i = 0; i < 20000; i++) {
        _scan_pair_ *where = NULL, *list = NULL;
        int total = 0;
        if (List_Scan_Choices(link.c_str(), NULL, 1000, &where, &list, &total) >= 0) listed++;
        for (_scan_pair_ *p = list; p; p = p->next)
            if (strcmp(p->name, "secret") == 0) leaked++;
        Release_Upnp_Scan_List(where);
        Release_Upnp_Scan_List(list);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(0, leaked);
    EXPECT_GT(listed, 0); /* (the swaps did let it list the inside) */
}

/* A rescan or a change that cannot start the server says so instead of
 * success; the change itself is kept. */
TEST_F(CgiServer, FailedRescanIsReported)
{
    unlink(KELVARA_CONTROL); /* nothing can start it */
    Install_Templates();
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5403, \"error_msg\": \"The settings were saved, but the "
              "media server could not be started to take them up.\", \"state\": \"stopped\", \"state_detail\": "
              "\"\" }\n",
              Cgi("act=set&server_name=Kept"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("ServerName=Kept\n"));
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5403, \"error_msg\": \"The media server could not be "
              "started.\", \"state\": \"stopped\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5403, \"error_msg\": \"The media server could not be "
              "started.\", \"state\": \"stopped\", \"state_detail\": \"\" }\n",
              Cgi("act=start"));
}

/* A nearly full volume: the change the media server could not take is
 * refused with the volume-full code, and the volume check warns before.
 * (A small file system of the test's own, in a mount namespace of its own.) */
TEST_F(CgiServer, NearlyFullVolume)
{
    ASSERT_EQ(0, unshare(CLONE_NEWNS));
    ASSERT_EQ(0, mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL));
    ASSERT_EQ(0, mount("kvtest", KELVARA_APP_DIR, "tmpfs", 0, "size=4m"));
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Den\nIfName=LAN1\nIfDev=lo\n");
    Install_Templates();
    auto fill = [](long kb) {
        int fd = open(KELVARA_APP_DIR "/filler", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string block(1024, 'x');
        for (long i = 0; i < kb && write(fd, block.data(), block.size()) == 1024; i++) {}
        close(fd);
    };
    fill(3400); /* about 600 KiB left */
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Update_Upnp_Conf() is failed. (-28)\" }\n",
              Cgi("act=set&server_name=Full"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("ServerName=Den\n"));
    std::string warned = Cgi("act=check_volume");
    EXPECT_EQ(0u, warned.find("{ \"success\": true, \"space_low\": true, \"free_kb\": ")) << warned;

    fill(1000); /* about 3 MiB left: taken, still warned of */
    /* (nothing there to start the server: the change is kept all the same) */
    EXPECT_NE(std::string::npos, Cgi("act=set&server_name=Room").find("\"The settings were saved, but the media"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("ServerName=Room\n"));
    EXPECT_NE(std::string::npos, Cgi("act=check_volume").find("\"space_low\": true"));
    unlink(KELVARA_APP_DIR "/filler");
    EXPECT_EQ(0, umount(KELVARA_APP_DIR));
    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=check_volume"));
}

} // namespace
