/* Scan-folder checks and commands through kelvara-cgi, with a settings
 * fixture and shares in the test root. */
#include "kelvara.h"
#include "daemon.h"
#include "testutil.h"
#include "webstub.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kOk = "{ \"success\": true }\n";

std::string msg(int code, const std::string &text)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + text + "\" }\n";
}

class CgiFolders : public ::testing::Test {
protected:
    std::string v1 = At("/volume1");
    script_server web; /* the media server's web interface */
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
        Reset_Root();
        Install_Templates();
        for (const char *d : {"/Music", "/Music/Rock", "/Music/Jazz", "/Media", "/Media/Film", "/Outside"})
            mkdir((v1 + d).c_str(), 0755);
        Write_Nas_Conf("kv0", "Music=" + v1 + "/Music\nMedia=" + v1 + "/Media\n");
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Den\nUiPassword=pw\n");
        /* the server counts as running, so nothing is started */
        Stand_In_For_Server();
        {
            std::lock_guard<std::mutex> guard(g_webMutex);
            g_webEvents.clear();
        }
        web.respond = Empty_Daemon_Reply;
        web.start();
    }
    void TearDown() override { End_Stand_In(); }
    std::string add(const std::string &name, const std::string &path, const std::string &extra = "")
    {
        return Cgi("act=add&name=" + Url(name) + "&path=" + Url(path) + extra);
    }
    /* How many requests reached the web interface since the last call. */
    size_t web_requests()
    {
        std::lock_guard<std::mutex> guard(g_webMutex);
        size_t n = std::count_if(g_webEvents.begin(), g_webEvents.end(),
                                 [](const std::string &e) { return e.rfind("GET ", 0) == 0; });
        g_webEvents.clear();
        return n;
    }
    std::string stored()
    {
        _scan_pair_ *list = NULL;
        std::string out;
        if (Get_Upnp_Conf(0, -1, NULL, NULL, &list, NULL) == 0)
            for (_scan_pair_ *p = list; p; p = p->next) out += std::string(p->name) + "=" + (p->path + v1.size()) + ";";
        Release_Upnp_Scan_List(list);
        return out;
    }
};

TEST_F(CgiFolders, AddChecksNamesPathsAndShares)
{
    /* stored in one spelling: no repeated or trailing '/' */
    EXPECT_EQ(kOk, add("Rock", v1 + "/Music/Rock/"));
    EXPECT_EQ(kOk, add("Film", v1 + "/Media//Film//"));
    EXPECT_EQ("Rock=/Music/Rock;Film=/Media/Film;", stored());
    ASSERT_EQ(0, symlink((v1 + "/Music/Rock").c_str(), (v1 + "/Music/Stones").c_str()));

    struct {
        std::string name, path, reply;
    } refused[] = {
        {"rock", v1 + "/Music/Jazz", msg(5008, "The name has been used.")},
        {"pc DIRECTORY", v1 + "/Music/Jazz", msg(5031, "The name is preserved for the system.")},
        {"Inside", v1 + "/Music/Rock/Live", msg(5019, "The specified path is overlapped with existed pair.")},
        {"Same", v1 + "/Music/Rock", msg(5019, "The specified path is overlapped with existed pair.")},
        {"Whole", v1 + "/Music", msg(5019, "The specified path is overlapped with existed pair.")},
        /* other spellings of a stored directory */
        {"Twice", v1 + "//Music/Rock", msg(5019, "The specified path is overlapped with existed pair.")},
        {"Sub", v1 + "/Media/Film/x", msg(5019, "The specified path is overlapped with existed pair.")},
        {"Link", v1 + "/Music/Stones", msg(5019, "The specified path is overlapped with existed pair.")},
        /* '/' separates the names of a name list */
        {"AC/DC", v1 + "/Music/Jazz", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-22)")},
        {"AC/DC", v1 + "/Outside", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-22)")},
        {"Long", v1 + "/Music/" + std::string(4096, 'p'), msg(5401, "Add_Upnp_Scan_Pair() is failed. (-22)")},
        /* the share test comes first, also for a taken name */
        {"Rock", v1 + "/Outside", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-289)")},
        {"Up", v1 + "/Music/../Outside", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-289)")},
        {std::string(129, 'n'), v1 + "/Music/Jazz", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-22)")},
        {"", v1 + "/Music/Jazz", "{ \"success\": false, \"error_code\": 5302 }\n"},
    };
    for (const auto &r : refused) EXPECT_EQ(r.reply, add(r.name, r.path)) << r.name << " " << r.path;
    /* a share whose folder is a link out of the shares is named as the
       one at fault, and nothing in it is taken */
    ASSERT_EQ(0, symlink("/", (v1 + "/Linked").c_str()));
    Write_Nas_Conf("kv0", "Music=" + v1 + "/Music\nMedia=" + v1 + "/Media\nLinked=" + v1 + "/Linked\n");
    const std::string leads_out = "{ \"success\": false, \"error_code\": 5011, \"error_msg\": \"The shared folder "
                                  "leads out of the shares.\", \"share\": \"Linked\" }\n";
    EXPECT_EQ(leads_out, Cgi("act=test_path&path=" + Url(v1 + "/Linked/etc")));
    EXPECT_EQ(leads_out, Cgi("act=browse&limit=0&path=" + Url(v1 + "/Linked/etc")));
    EXPECT_EQ(msg(5401, "Add_Upnp_Scan_Pair() is failed. (-289)"), add("Etc", v1 + "/Linked/etc"));
    EXPECT_EQ(kOk, add(std::string(128, 'n'), v1 + "/Music/Jazz"));
    EXPECT_EQ("Rock=/Music/Rock;Film=/Media/Film;" + std::string(128, 'n') + "=/Music/Jazz;", stored());
}

/* Places as the NAS shows them to its owners: the share, then folders,
 * with or without a leading '/'; every act that takes a place reads it
 * as the path it stands for. */
TEST_F(CgiFolders, PlacesNamedByTheirShare)
{
    EXPECT_EQ(kOk, add("Rock", "Music/Rock"));
    EXPECT_EQ(kOk, add("Film", "/Media/Film/"));
    EXPECT_EQ("Rock=/Music/Rock;Film=/Media/Film;", stored());
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5019, \"overlap\": \"Rock\" }\n",
              Cgi("act=test_path&path=Music%2FRock%2FLive"));
    EXPECT_EQ("{ \"success\": true, \"total\": 0, \"data\": [] }\n", Cgi("act=test_path&path=%2FMusic%2FJazz"));
    std::string browsed = Cgi("act=browse&path=Music");
    EXPECT_NE(std::string::npos, browsed.find("\"share\": \"Music\"")) << browsed;
    /* no such share (names are as the NAS spells them): outside the shares */
    for (const char *path : {"music/Jazz", "Nowhere/Jazz", "Jazz"})
        EXPECT_EQ(msg(5401, "Add_Upnp_Scan_Pair() is failed. (-289)"), add("Jazz", path)) << path;
    EXPECT_EQ("Rock=/Music/Rock;Film=/Media/Film;", stored());
}

TEST_F(CgiFolders, AddReplacingContainedFolders)
{
    EXPECT_EQ(kOk, add("Rock", v1 + "/Music/Rock"));
    EXPECT_EQ(kOk, add("Jazz", v1 + "/Music/Jazz"));
    EXPECT_EQ("{ \"success\": true, \"total\": 2, \"data\": [ { \"name\": \"Rock\" }, { \"name\": "
              "\"Jazz\" } ] }\n",
              Cgi("act=test_path&path=" + Url(v1 + "/Music")));
    EXPECT_EQ(kOk, add("All Music", v1 + "/Music", "&overlap=Rock%2FJazz"));
    EXPECT_EQ("All Music=/Music;", stored());
    /* an overlap list that names no folder adds nothing */
    EXPECT_EQ(msg(5401, "Remove_Upnp_Scan_Pairs() is failed. (-22)"),
              add("Film", v1 + "/Media/Film", "&overlap=Nothing"));
    EXPECT_EQ("All Music=/Music;", stored());
    /* a replacement that the add would refuse removes nothing, and the
       media server is not even asked */
    EXPECT_EQ(kOk, add("Film", v1 + "/Media/Film"));
    EXPECT_EQ(kOk, add("Clip", v1 + "/Media/Clip"));
    web_requests();
    const std::string kept = "All Music=/Music;Film=/Media/Film;Clip=/Media/Clip;";
    EXPECT_EQ(kept, stored());
    struct {
        std::string name, path, overlap, reply;
    } refused[] = {
        {"all music", v1 + "/Media", "Film/Clip", msg(5008, "The name has been used.")},
        {"All", "/etc", "Film", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-289)")},
        /* Clip lies inside too but is not to be replaced */
        {"New", v1 + "/Media", "Film", msg(5019, "The specified path is overlapped with existed pair.")},
        {"Sub", v1 + "/Music/Sub", "Film", msg(5019, "The specified path is overlapped with existed pair.")},
        {"pc directory", v1 + "/Media", "Film/Clip", msg(5031, "The name is preserved for the system.")},
        {std::string(129, 'n'), v1 + "/Media", "Film/Clip", msg(5401, "Add_Upnp_Scan_Pair() is failed. (-22)")},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(r.reply, add(r.name, r.path, "&overlap=" + Url(r.overlap))) << r.name << " " << r.path;
        EXPECT_EQ(kept, stored()) << r.name;
        EXPECT_EQ(0u, web_requests()) << r.name;
    }
    /* the replacement itself: the contained folders go, the new one comes */
    EXPECT_EQ(kOk, add("All Media", v1 + "/Media", "&overlap=Film%2FClip"));
    EXPECT_EQ("All Music=/Music;All Media=/Media;", stored());
    EXPECT_LT(0u, web_requests());
}

TEST_F(CgiFolders, EditAndRemove)
{
    EXPECT_EQ(kOk, add("Music", v1 + "/Music"));
    EXPECT_EQ(kOk, add("Film", v1 + "/Media/Film"));
    EXPECT_EQ(kOk, Cgi("act=edit&name=Music&new_name=Music&path=" + Url(v1 + "/Music/Rock")));
    EXPECT_EQ("Film=/Media/Film;Music=/Music/Rock;", stored());
    web_requests();

    /* a refused edit changes nothing and asks nothing of the media server */
    const std::string kept = "Film=/Media/Film;Music=/Music/Rock;";
    struct {
        std::string query, reply;
    } refused[] = {
        {"name=Music&new_name=FILM&path=" + Url(v1 + "/Music/Jazz"), msg(5008, "The new name has been used.")},
        {"name=Music&new_name=photos&path=" + Url(v1 + "/Media/Film"),
         msg(5019, "The new path is overlapped with existed pair.")},
        {"name=Music&new_name=Music&path=%2Fetc", msg(5401, "Edit_Upnp_Scan_Pair() is failed. (-289)")},
        {"name=Music&new_name=Pc+Directory&path=" + Url(v1 + "/Music"),
         msg(5031, "The new name is preserved for the system.")},
        {"name=Music&new_name=" + std::string(129, 'n') + "&path=" + Url(v1 + "/Music"),
         msg(5401, "Edit_Upnp_Scan_Pair() is failed. (-22)")},
        {"name=Music&new_name=AC%2FDC&path=" + Url(v1 + "/Music"), msg(5401, "Edit_Upnp_Scan_Pair() is failed. (-22)")},
        {"name=Music&new_name=Deep&path=" + Url(v1 + "/Media/Film/Deep"),
         msg(5019, "The new path is overlapped with existed pair.")},
        {"name=Nobody&new_name=X&path=" + Url(v1 + "/Music"), msg(5401, "Edit_Upnp_Scan_Pair() is failed. (-22)")},
        {"name=Film&path=" + Url(v1 + "/Music"), "{ \"success\": false, \"error_code\": 5302 }\n"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(r.reply, Cgi("act=edit&" + r.query)) << r.query;
        EXPECT_EQ(kept, stored()) << r.query;
        EXPECT_EQ(0u, web_requests()) << r.query;
    }
    /* a new letter case of its own name, and the same path under a new name */
    EXPECT_EQ(kOk, Cgi("act=edit&name=Music&new_name=music&path=" + Url(v1 + "/Music/Rock")));
    EXPECT_EQ("Film=/Media/Film;music=/Music/Rock;", stored());
    EXPECT_EQ(kOk, Cgi("act=edit&name=Film&new_name=Tunes&path=" + Url(v1 + "/Media/Film/")));
    EXPECT_EQ("music=/Music/Rock;Tunes=/Media/Film;", stored());

    EXPECT_EQ(kOk, add("a", v1 + "/Music/Jazz"));
    EXPECT_EQ(kOk, add("b", v1 + "/Media/Other"));
    EXPECT_EQ(kOk, Cgi("act=remove&name=a%2Fb"));
    EXPECT_EQ("music=/Music/Rock;Tunes=/Media/Film;", stored());
    EXPECT_EQ(msg(5401, "Remove_Upnp_Scan_Pair() is failed. (-22)"), Cgi("act=remove&name=tunes"));
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n", Cgi("act=remove"));
    EXPECT_EQ("music=/Music/Rock;Tunes=/Media/Film;", stored());

    /* a name that an older settings file holds with '/' in it still names
       itself and its parts, and its path is handed on in one spelling */
    Write_File(KELVARA_CONF_PATH, Read_File(KELVARA_CONF_PATH) + "AC/DC=" + v1 + "/Music//Jazz/\n");
    EXPECT_EQ(kOk, Cgi("act=remove&name=AC%2FDC"));
    EXPECT_EQ("music=/Music/Rock;Tunes=/Media/Film;", stored());
}

/* What a folder serves: the forms of "media" accepted and refused, where
 * the choice is kept (only when not all three), and that add, edit, get
 * and remove carry it along. */
TEST_F(CgiFolders, MediaKindsOfAFolder)
{
    const std::string rock = v1 + "/Music/Rock";
    auto media_of = [&](const std::string &name) {
        std::string r = Cgi("act=get&name=" + Url(name));
        size_t at = r.find("\"media\": \"");
        return at == std::string::npos ? r : r.substr(at + 10, r.find('"', at + 10) - at - 10);
    };
    struct {
        const char *param, *stored;
    } accepted[] = {
        {"", "audio,video,photo"},
        {"&media=", "audio,video,photo"},
        {"&media=audio", "audio"},
        {"&media=photo%2Cvideo", "video,photo"},
        {"&media=photo,audio,video", "audio,video,photo"},
    };
    for (const auto &a : accepted) {
        ASSERT_EQ(kOk, add("Rock", rock, a.param)) << a.param;
        EXPECT_EQ(a.stored, media_of("Rock")) << a.param;
        ASSERT_EQ(kOk, Cgi("act=remove&name=Rock"));
    }
    for (const char *bad :
         {"Audio", "audio,", ",audio", "audio,,video", "audio,audio", "music", "audio video", "photos"}) {
        EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n",
                  add("Rock", rock, std::string("&media=") + Url(bad)))
            << bad;
        EXPECT_EQ("", stored()) << bad;
    }

    /* kept in a section of its own, only while it is not all three; the
       import script lists each folder's kinds only while one is restricted */
    ASSERT_EQ(kOk, add("Jazz", v1 + "/Music/Jazz"));
    ASSERT_EQ(kOk, add("Rock", rock, "&media=audio"));
    EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("[AutoscanMedia]\nRock=audio\n"));
    std::string js = Read_File(KELVARA_MT_IMPORT);
    EXPECT_NE(std::string::npos, js.find("var kinds = new Array(2);\nkinds[0] = 7;\nkinds[1] = 1;\n"))
        << js.substr(0, 600);
    EXPECT_EQ(kOk, Cgi("act=edit&name=Rock&new_name=Stones&path=" + Url(rock) + "&media=video%2Cphoto"));
    EXPECT_EQ("video,photo", media_of("Stones"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_CONF_PATH).find("Rock="));
    /* an edit that does not say (or says nothing) keeps what the folder
       serves: a rename by a script must not widen it */
    EXPECT_EQ(kOk, Cgi("act=edit&name=Stones&new_name=Rolling&path=" + Url(rock)));
    EXPECT_EQ("video,photo", media_of("Rolling"));
    EXPECT_EQ(kOk, Cgi("act=edit&name=Rolling&new_name=Rolls&path=" + Url(rock) + "&media="));
    EXPECT_EQ("video,photo", media_of("Rolls"));
    EXPECT_EQ(kOk, Cgi("act=edit&name=Rolls&new_name=Stones&path=" + Url(rock) + "&media=audio%2Cvideo%2Cphoto"));
    EXPECT_EQ("audio,video,photo", media_of("Stones"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_CONF_PATH).find("Stones=audio"));
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_IMPORT).find("var kinds"));
    ASSERT_EQ(kOk, Cgi("act=edit&name=Stones&new_name=Stones&path=" + Url(rock) + "&media=photo"));
    ASSERT_EQ(kOk, Cgi("act=remove&name=Stones"));
    EXPECT_EQ("Jazz=/Music/Jazz;", stored());
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_CONF_PATH).find("Stones"));
}

TEST_F(CgiFolders, NewFoldersAreCheckedBeforeAnythingIsStored)
{
    EXPECT_EQ(kOk, add("Music", v1 + "/Music"));
    const std::string used = msg(5008, "The name has been used.");
    struct {
        std::string query, reply;
    } cases[] = {
        {"act=test_name&name=Other", kOk},
        {"act=test_name&name=MUSIC", used},
        {"act=test_name&name=Music&old_name=Music", kOk},
        {"act=test_name&name=music&old_name=Music", used},
        {"act=test_name&name=Music&old_name=", used},
        {"act=test_name&name=Pc+Directory", msg(5019, "The name is preserved for system.")},
        {"act=test_name", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {"act=test_name&name=AC%2FDC", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {"act=test_path&path=" + Url(v1 + "//Music"),
         "{ \"success\": false, \"error_code\": 5008, \"overlap\": \"Music\" }\n"},
        {"act=test_path&path=" + Url(v1 + "/Music/Rock"),
         "{ \"success\": false, \"error_code\": 5019, \"overlap\": \"Music\" }\n"},
        {"act=test_path&path=" + Url(v1 + "/Music"),
         "{ \"success\": false, \"error_code\": 5008, \"overlap\": \"Music\" }\n"},
        {"act=test_path&path=" + Url(v1 + "/Music") + "&old_path=" + Url(v1 + "/Music"),
         "{ \"success\": true, \"total\": 0, \"data\": [] }\n"},
        {"act=test_path&path=" + Url(v1 + "/Media"), "{ \"success\": true, \"total\": 0, \"data\": [] }\n"},
        /* refused as add refuses it, whatever is stored */
        {"act=test_path&path=%2Fetc", msg(5011, "The path is not inside a shared folder.")},
        {"act=test_path&path=" + Url(v1 + "/Music/../../etc"), msg(5011, "The path is not inside a shared folder.")},
    };
    for (const auto &c : cases) EXPECT_EQ(c.reply, Cgi(c.query)) << c.query;
    unlink(KELVARA_CONF_PATH);
    EXPECT_EQ(used, Cgi("act=test_name&name=Any"));
    EXPECT_EQ(msg(5401, "Is_Scan_Pair_Path_Overlapped() is failed. (-2)"),
              Cgi("act=test_path&path=" + Url(v1 + "/Media")));
}

/* A replacement takes along only folders that really overlap the new one:
 * a stale page naming another folder changes nothing. */
TEST_F(CgiFolders, OverlapNamesOnlyOverlappingFolders)
{
    ASSERT_EQ(kOk, add("Rock", v1 + "/Music/Rock"));
    ASSERT_EQ(kOk, add("Film", v1 + "/Media/Film"));
    web_requests();
    std::string refused = Cgi("act=add&name=Jazz&path=" + Url(v1 + "/Music/Jazz") + "&overlap=Film");
    EXPECT_NE(std::string::npos, refused.find("(-22)")) << refused;
    refused = Cgi("act=add&name=All&path=" + Url(v1 + "/Music") + "&overlap=Rock/Film");
    EXPECT_NE(std::string::npos, refused.find("(-22)")) << refused;
    refused = Cgi("act=edit&name=Rock&new_name=Rock&path=" + Url(v1 + "/Music") + "&overlap=Film");
    EXPECT_NE(std::string::npos, refused.find("(-22)")) << refused;
    EXPECT_EQ("Rock=/Music/Rock;Film=/Media/Film;", stored());
    EXPECT_EQ(0u, web_requests());
    /* the edited folder itself may go anywhere; contained ones go along */
    EXPECT_EQ(kOk, Cgi("act=add&name=All&path=" + Url(v1 + "/Music") + "&overlap=Rock"));
    EXPECT_EQ(kOk, Cgi("act=edit&name=Film&new_name=Films&path=" + Url(v1 + "/Media")));
    EXPECT_EQ("All=/Music;Films=/Media;", stored());
}

/* A pending-removals file that cannot be one (a directory, a FIFO, far
 * too large) refuses the removal plainly and at once: nothing is lost
 * with a success reply, nothing blocks. */
TEST_F(CgiFolders, UnusablePendingFileRefusesRemovals)
{
    ASSERT_EQ(kOk, add("Rock", v1 + "/Music/Rock"));
    struct {
        const char *what;
        std::function<void()> make;
        int code;
    } cases[] = {
        {"directory", [] { mkdir(KELVARA_MT_PENDING, 0700); }, -95},
        {"fifo", [] { mkfifo(KELVARA_MT_PENDING, 0600); }, -95},
        {"huge", [] { Write_File(KELVARA_MT_PENDING, "[Removals]\n" + std::string(2 * 1024 * 1024, '#')); }, -27},
    };
    for (const auto &c : cases) {
        c.make();
        EXPECT_EQ(msg(5401, "Remove_Upnp_Scan_Pair() is failed. (" + std::to_string(c.code) + ")"),
                  Cgi("act=remove&name=Rock"))
            << c.what;
        EXPECT_EQ("Rock=/Music/Rock;", stored()) << c.what;
        rmdir(KELVARA_MT_PENDING);
        unlink(KELVARA_MT_PENDING);
    }
    EXPECT_EQ(kOk, Cgi("act=remove&name=Rock"));
    EXPECT_EQ("", stored());
}

/* A remove killed at any moment loses nothing: the folder is still in the
 * settings, or its removal is pending, or the media server was already
 * asked for its containers. */
TEST_F(CgiFolders, KilledRemovalsAreNeverLost)
{
    const std::string rock = v1 + "/Music/Rock", token = New_Session();
    int rounds = 300, kept = 0, pending = 0, told = 0;
    srand(7);
    for (int round = 0; round < rounds; round++) {
        if (stored().empty()) {
            ASSERT_EQ(kOk, add("Rock", rock)) << round;
        }
        unlink(KELVARA_MT_PENDING);
        web_requests();
        pid_t pid = Start_Cgi_Post("act=remove&name=Rock", "nas_sid=" + token, {"HTTP_X_KELVARA_REQUEST=1"});
        ASSERT_GT(pid, 0);
        /* mostly in the first steps (pending, settings, start); every tenth
           round anywhere up to the end of the session with the server */
        usleep((useconds_t)(round % 10 == 9 ? 120000 + rand() % 600000 : rand() % 120000));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);

        bool in_settings = stored() == "Rock=/Music/Rock;";
        bool is_pending =
            File_Exists(KELVARA_MT_PENDING) && Read_File(KELVARA_MT_PENDING).find(rock) != std::string::npos;
        bool was_told;
        {
            std::lock_guard<std::mutex> guard(g_webMutex);
            was_told = std::any_of(g_webEvents.begin(), g_webEvents.end(), [](const std::string &e) {
                return e.find("req_type=containers") != std::string::npos;
            });
        }
        ASSERT_TRUE(in_settings || is_pending || was_told) << "round " << round << ": the removal was lost";
        kept += in_settings;
        pending += !in_settings && is_pending;
        told += !in_settings && !is_pending;
    }
    /* the kills fell before, between and after the steps */
    EXPECT_GT(kept, 0);
    EXPECT_GT(pending + told, 0);
    printf("%d rounds: %d kept in the settings, %d pending, %d told\n", rounds, kept, pending, told);
}

/* An edit killed at any moment (a web server's time-out, a power cut)
 * leaves the folder in the settings under its old name or its new one,
 * never under neither or both. */
TEST_F(CgiFolders, KilledEditsKeepTheFolder)
{
    const std::string rock = v1 + "/Music/Rock", token = New_Session();
    ASSERT_EQ(kOk, add("Rock", rock));
    int rounds = 60, old_name = 0, new_name = 0;
    srand(11);
    for (int round = 0; round < rounds; round++) {
        const bool renamed = stored() == "Rock2=/Music/Rock;";
        const std::string from = renamed ? "Rock2" : "Rock", to = renamed ? "Rock" : "Rock2";
        web_requests();
        pid_t pid = Start_Cgi_Post("act=edit&name=" + from + "&new_name=" + to + "&path=" + Url(rock),
                                   "nas_sid=" + token, {"HTTP_X_KELVARA_REQUEST=1"});
        ASSERT_GT(pid, 0);
        /* before the write, in the session with the server, in the pause;
           every tenth at once, so that some fall before the write however
           fast the machine gets there */
        usleep(round % 10 == 0 ? 0 : (useconds_t)(rand() % 700000));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        std::string now = stored();
        ASSERT_TRUE(now == from + "=/Music/Rock;" || now == to + "=/Music/Rock;")
            << "round " << round << ": " << (now.empty() ? "the folder was lost" : now);
        old_name += now == from + "=/Music/Rock;";
        new_name += now == to + "=/Music/Rock;";
    }
    /* the kills fell before and after the write */
    EXPECT_GT(old_name, 0);
    EXPECT_GT(new_name, 0);
    printf("%d rounds: %d under the old name, %d under the new one\n", rounds, old_name, new_name);
}

TEST_F(CgiFolders, ConcurrentAddsAreAllStored)
{
    const int adds = 50;
    std::string token = New_Session();
    std::vector<pid_t> pids;
    for (int i = 0; i < adds; i++) {
        std::string dir = v1 + "/Media/F" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            run_result r = Run_Cgi_Post("act=add&name=F" + std::to_string(i) + "&path=" + Url(dir), "nas_sid=" + token,
                                        {"HTTP_X_KELVARA_REQUEST=1"});
            _exit(r.out.find("{ \"success\": true }") != std::string::npos ? 0 : 1);
        }
        pids.push_back(pid);
    }
    int succeeded = 0;
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(adds, succeeded);
    _scan_pair_ *list = NULL;
    int total = 0;
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, NULL, &list, &total));
    Release_Upnp_Scan_List(list);
    EXPECT_EQ(adds, total);
}

} // namespace
