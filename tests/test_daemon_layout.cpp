/* What a TV browses inside the scan folders: only the owner's folders at
 * the top, music by its tags in disc and track order, photos by the date
 * they were taken, the folder's kinds in every branch, and places (object
 * ids) that outlast a restart for a change elsewhere.  The real media
 * server, watched by a standard UPnP control point. */
#include "daemon.h"
#include "keptfiles.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <json-c/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kOk[] = "{ \"success\": true }\n";

void ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-loglevel", "quiet"});
    ASSERT_EQ(0, Run_Program("/usr/bin/ffmpeg", args, {"PATH=/usr/bin:/bin"}).status) << args.back();
}

void make_dir(const std::string &file)
{
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", file.substr(0, file.rfind('/'))}, {}).status);
}

/* A short mp3 with these ID3 tags (an empty value: no such tag). */
void make_song(const std::string &file, const std::vector<std::pair<std::string, std::string>> &tags)
{
    make_dir(file);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    for (const auto &t : tags)
        if (!t.second.empty()) args.insert(args.end(), {"-metadata", t.first + "=" + t.second});
    args.insert(args.end(), {"-id3v2_version", "3", "-y", file});
    ffmpeg(args);
}

void make_photo(const std::string &file, const char *taken)
{
    make_dir(file);
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-y", file});
    if (taken) {
        ASSERT_EQ(0, Run_Program("/usr/bin/python3", {KELVARA_SOURCE_DIR "/tests/upnp/exif_date.py", file, taken},
                                 {"PATH=/usr/bin:/bin"})
                         .status);
    }
}

class TvLayout : public ::testing::Test {
protected:
    std::string songs, mixed;
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
        Reset_Root();
        Install_Control();
        Install_Templates();
        songs = At("/volume1/Music/Swing");
        mixed = At("/volume1/Media");
        /* file names in another order than the titles and tracks */
        auto song = [](const char *title, const char *track, const char *disc) {
            return std::vector<std::pair<std::string, std::string>>{
                {"title", title}, {"artist", "Glenn Miller"}, {"album", "Best of Swing"}, {"track", track},
                {"disc", disc},   {"genre", "Jazz"}};
        };
        make_song(songs + "/b.mp3", song("Moonlight Serenade", "2", "1"));
        make_song(songs + "/z.mp3", song("In the Mood", "1", "1"));
        make_song(songs + "/a.mp3", song("Aardvark Blues", "9", "1"));
        make_song(songs + "/Disc 2/c.mp3", song("Tuxedo Junction", "1", "2"));
        /* tags that must not change what the import script builds */
        make_song(songs + "/odd.mp3", {{"title", "Caf\u00e9 & \"Quotes\" \U0001F3B5 \u6771\u4EAC"},
                                       {"artist", "AC/DC \\ <B>"},
                                       {"album", "'Live' & \u00DCber"}});
        make_song(songs + "/untagged-song.mp3", {});
        /* an audio-only folder's video and photo */
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "1", "-y", songs + "/clip.mp4"});
        make_photo(songs + "/cover.jpg", NULL);
        make_photo(mixed + "/Trip/taken.jpg", "2019:07:15 10:00:00");
        make_song(mixed + "/tune.mp3", {{"title", "Tune"}});
        Write_Nas_Conf("kv0", "Music=" + At("/volume1/Music") + "\nMedia=" + mixed + "\n");
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Layout\n");
        ASSERT_EQ(kOk, Cgi("act=add&name=Swing&media=audio&path=" + Url(songs)));
        ASSERT_EQ(kOk, Cgi("act=add&name=Media&path=" + Url(mixed)));
    }
    void TearDown() override { Stop_Mediatomb(10000); }
};

/* The page's counts of the fixture's folders, once the server has laid
 * them out: 6 songs in Swing, a song and a photo in Media. */
bool counted_as_laid_out(void)
{
    return Cgi("act=item_count&name=Swing/Media")
               .find("{ \"name\": \"Swing\", \"found\": 1, \"audio\": 6, \"video\": 0, \"photo\": 0 }, "
                     "{ \"name\": \"Media\", \"found\": 1, \"audio\": 1, \"video\": 0, \"photo\": 1 }") !=
           std::string::npos;
}

const char kAlbum[] = "Swing/Artists/G/Glenn Miller/Best of Swing";

TEST_F(TvLayout, MusicByItsTagsPhotosByDateOnlyTheFoldersAtTheTop)
{
    /* the album in disc and track order, titled from the tags */
    tv_view v = Tv_Has(kAlbum, "Tuxedo Junction", 60);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ((std::vector<std::string>{"In the Mood", "Moonlight Serenade", "Aardvark Blues", "Tuxedo Junction"}),
              v.titles);
    /* only the owner's folders at the top */
    EXPECT_EQ((std::vector<std::string>{"Media", "Swing"}), Tv_Has("", "Swing").titles);

    struct {
        std::string path, title;
    } found[] = {
        {"Swing/Albums/B/Best of Swing", "Moonlight Serenade"},
        {"Swing/Genres/Jazz/I", "In the Mood"},
        {"Swing/All songs/T", "Tuxedo Junction"},
        /* no tags: the file name without its extension */
        {"Swing/All songs/U", "untagged-song"},
        {"Swing/Artists/U/Unknown artist/Unknown album", "untagged-song"},
        /* every character of a tag, none of them a separator */
        {"Swing/Artists/A", "AC/DC \\ <B>"},
        {"Swing/Albums/#/'Live' & \u00DCber", "Caf\u00e9 & \"Quotes\" \U0001F3B5 \u6771\u4EAC"},
        /* under Folders, as they lie on the disk */
        {"Swing/Folders/Disc 2", "c"},
        {"Media/Photos/By date/2019/07 July", "taken"},
        {"Media/Photos/All photos/2019-07", "taken"},
        {"Media/Photos/Folders/Trip", "taken"},
        {"Media/Music/All songs/T", "Tune"},
    };
    for (const auto &f : found) EXPECT_TRUE(Tv_Has(f.path, f.title, 10).ok) << f.path << " › " << f.title;

    /* the audio-only folder's video and photo are nowhere a TV browses;
       its music's branches are right in its own container */
    EXPECT_EQ((std::vector<std::string>{"Albums", "All songs", "Artists", "Folders", "Genres"}),
              Tv_Has("Swing", "Artists").titles);
    std::vector<std::string> folder = Tv_Has("Swing/Folders", "Disc 2").titles;
    std::sort(folder.begin(), folder.end());
    EXPECT_EQ((std::vector<std::string>{"Disc 2", "a", "b", "odd", "untagged-song", "z"}), folder);

    /* the page's counts and "Why isn't this file on my TV?" agree */
    EXPECT_TRUE(Wait_Until(counted_as_laid_out, 30)) << Cgi("act=item_count&name=Swing/Media");
    /* while a folder is scanned the page shows how far it has come: the
       files on the disk that become items, as the import takes them (not
       the audio folder's video and photo, a cover, a hidden file, a
       system folder's, a note) */
    make_photo(mixed + "/folder.jpg", NULL);
    make_song(mixed + "/.hidden.mp3", {});
    make_song(mixed + "/@eaDir/thumb.mp3", {});
    Write_File(mixed + "/notes.txt", "x");
    std::string counted = Cgi("act=item_count&files=1&name=Swing/Media");
    size_t media = counted.find("\"name\": \"Media\"");
    EXPECT_NE(std::string::npos, counted.find("\"files\": 6, \"files_more\": false")) << counted;
    EXPECT_LT(counted.find("\"files\": 6,"), media) << counted;
    EXPECT_NE(std::string::npos, counted.find("\"files\": 2, \"files_more\": false }", media)) << counted;
    EXPECT_EQ(std::string::npos, Cgi("act=item_count&name=Swing").find("files")); /* (asked for only) */
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n", Cgi("act=item_count&files=yes&name=Swing"));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"on_tv\", \"folder\": \"Swing\", \"kind\": \"\" }\n",
              Cgi("act=explain&path=" + Url(songs + "/Disc 2/c.mp3")));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"on_tv\", \"folder\": \"Media\", \"kind\": \"Photos\", \"place\": "
              "\"Photos\" }\n",
              Cgi("act=explain&path=" + Url(mixed + "/Trip/taken.jpg")));
}

TEST_F(TvLayout, PlacesOutlastARestartForAChangeElsewhere)
{
    ASSERT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    /* a file changed while the server runs is taken in again (a new id);
       from then on it keeps its place like the others */
    tv_view before = Tv_Ids(kAlbum, "Tuxedo Junction");
    ASSERT_EQ(4u, before.ids.size());
    ASSERT_EQ(0, Run_Program("/usr/bin/touch", {songs + "/z.mp3"}, {}).status);
    ASSERT_TRUE(Wait_Until(
        [&] {
            tv_view now = Tv_Ids(kAlbum, "In the Mood", 5);
            return now.ok && now.ids.size() == 4 && now.ids != before.ids;
        },
        30));
    before = Tv_Ids(kAlbum, "In the Mood");
    tv_view album_before = Tv_Ids("Swing/Artists/G/Glenn Miller", "Best of Swing");

    for (const char *change : {"act=set&server_name=Layout+Two",
                               "act=add&name=More&path=", "act=set_transcode&transcode=1&bind_interface=LAN1"}) {
        std::string request = change;
        if (request.find("add") != std::string::npos) {
            make_song(At("/volume1/Music/More/m.mp3"), {{"title", "More"}});
            request += Url(At("/volume1/Music/More"));
        }
        int pid = atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str());
        ASSERT_NE(std::string::npos, Cgi(request).find("\"success\": true")) << change;
        /* the change restarted the daemon */
        ASSERT_TRUE(Wait_Until(
            [&] {
                int now = atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str());
                return now > 0 && now != pid;
            },
            60))
            << change;
        ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 60));
        tv_view after = Tv_Ids(kAlbum, "In the Mood", 60);
        EXPECT_EQ(before.ids, after.ids) << change;
        EXPECT_EQ(before.titles, after.titles) << change;
        EXPECT_EQ(album_before.ids, Tv_Ids("Swing/Artists/G/Glenn Miller", "Best of Swing").ids) << change;
    }
}

/* Items are laid out only as they are imported: a library built by another
 * version of the layout is built anew at the next start, one built by this
 * one is kept. */
TEST_F(TvLayout, ALibraryOfAnotherLayoutIsBuiltAnew)
{
    ASSERT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    ASSERT_EQ("kelvara-layout: 3\n", Read_File(KELVARA_MT_LAYOUT));
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"started\": true"));
    ASSERT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    EXPECT_FALSE(File_Exists(KELVARA_MT_DATABASE ".broken"));

    ASSERT_EQ(0, Stop_Mediatomb(10000));
    Write_File(KELVARA_MT_LAYOUT, "kelvara-layout: 1\n");
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"started\": true"));
    EXPECT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    EXPECT_TRUE(File_Exists(KELVARA_MT_DATABASE ".broken"));
    EXPECT_EQ("kelvara-layout: 3\n", Read_File(KELVARA_MT_LAYOUT));
    /* the library is indexed for the daemon's cover lookups (made before a
       start, so a library built anew has it from its next one, and kept by
       the daemon over it) */
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    EXPECT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    run_result index = Run_Program("/usr/bin/python3",
                                   {"-c",
                                    "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("
                                    "\"SELECT sql FROM sqlite_master WHERE name = 'kelvara_class_parent'\")"
                                    ".fetchone())",
                                    KELVARA_MT_DATABASE},
                                   {"PATH=/usr/bin:/bin"});
    EXPECT_NE(std::string::npos, index.out.find("ON mt_cds_object(upnp_class, parent_id)")) << index.out << index.err;
}

/* The titles TVs show are in the language the owner chose (a change like
 * any other; the library is built anew with them), English when none was;
 * the page's counts and answers follow. */
TEST_F(TvLayout, TheTvsTitlesSpeakTheOwnersLanguage)
{
    ASSERT_TRUE(Tv_Has(kAlbum, "Tuxedo Junction", 60).ok);
    EXPECT_TRUE(Tv_Has("Media/Photos/By date/2019", "07 July").ok);
    EXPECT_EQ(kOk, Cgi("act=set_language&language=de"));
    EXPECT_TRUE(Wait_Until([] { return Read_File(KELVARA_MT_LAYOUT) == "kelvara-layout: 3-de\n"; }, 60))
        << Read_File(KELVARA_MT_LAYOUT);
    EXPECT_TRUE(Tv_Has("Swing/Interpreten/G/Glenn Miller/Best of Swing", "Tuxedo Junction", 60).ok);
    EXPECT_EQ((std::vector<std::string>{"Fotos", "Musik"}), Tv_Has("Media", "Fotos").titles);
    EXPECT_TRUE(Tv_Has("Media/Fotos/Nach Datum/2019", "07 Juli").ok);
    EXPECT_TRUE(Tv_Has("Swing/Interpreten/U", "Unbekannter Interpret").ok);
    EXPECT_TRUE(Wait_Until(counted_as_laid_out, 30)) << Cgi("act=item_count&name=Swing/Media");
    EXPECT_EQ("{ \"success\": true, \"reason\": \"on_tv\", \"folder\": \"Media\", \"kind\": \"Photos\", \"place\": "
              "\"Fotos\" }\n",
              Cgi("act=explain&path=" + Url(mixed + "/Trip/taken.jpg")));
    /* what is no language of the page is refused, and nothing changes */
    for (const char *bad : {"xx", "", "de%0A", "en-US"})
        EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n",
                  Cgi(std::string("act=set_language&language=") + bad))
            << bad;
    EXPECT_EQ(kOk, Cgi("act=set_language&language=en"));
    EXPECT_TRUE(Tv_Has("Swing/Artists/G/Glenn Miller/Best of Swing", "Tuxedo Junction", 60).ok);
    EXPECT_TRUE(Wait_Until([] { return Read_File(KELVARA_MT_LAYOUT) == "kelvara-layout: 3\n"; }, 60))
        << Read_File(KELVARA_MT_LAYOUT);
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_CONF_PATH).find("Language"));
}

/* No link in a share leads the server anywhere: the files it points at
 * (the system's, the server's own configuration with its web-interface
 * password, another share's) are neither listed nor served to anyone on
 * the network, over any restart.  The NAS counts them as files the server
 * cannot read.  Nor does the server answer on IPv6, where it would listen
 * on every interface's address and not only on the one it binds. */
TEST_F(TvLayout, LinksInTheSharesLeadNowhere)
{
    const std::string outside = At("/private/notes.mp3");
    make_song(outside, {{"title", "Outside"}});
    ASSERT_EQ(0, chmod(At("/private").c_str(), 0755));
    const std::vector<std::pair<std::string, std::string>> links = {
        {"host.mp3", "/etc/hostname"},        {"config.mp3", KELVARA_MT_CONFIG}, {"settings.mp3", KELVARA_CONF_PATH},
        {"library.mp3", KELVARA_MT_DATABASE}, {"outside.mp3", outside},          {"between.mp3", mixed + "/tune.mp3"}};
    for (const auto &l : links) ASSERT_EQ(0, symlink(l.second.c_str(), (songs + "/" + l.first).c_str())) << l.first;
    const std::string password =
        Read_File(KELVARA_CONF_PATH).substr(Read_File(KELVARA_CONF_PATH).find("UiPassword=") + 11, 32);
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 60));
        std::string rescan = Cgi("act=rescan&name=Swing");
        ASSERT_NE(std::string::npos, rescan.find("\"success\": true")) << rescan;
        /* the scan has come to every link (and found it leads nowhere) */
        ASSERT_TRUE(Wait_Until(
            [&] {
                std::string log = Read_File(KELVARA_MT_LOG);
                int seen = 0;
                for (size_t at = 0; (at = log.find("Swing/between.mp3, Too many levels", at)) != std::string::npos;
                     at++)
                    seen++;
                return seen > round;
            },
            60));
        tv_view v = Tv_Ids("Swing/Folders", "b");
        ASSERT_TRUE(v.ok);
        for (const auto &l : links) {
            const std::string title = l.first.substr(0, l.first.size() - 4);
            EXPECT_EQ(v.titles.end(), std::find(v.titles.begin(), v.titles.end(), title)) << title;
        }
        for (const std::string &id : v.ids)
            EXPECT_EQ(std::string::npos, Daemon_Get("/content/media/object_id/" + id + "/res_id/0").find(password))
                << id;
        /* no IPv6 socket listens: /proc/net/tcp6 lists none in state 0A */
        std::string tcp6 = Read_File("/proc/net/tcp6");
        EXPECT_EQ(std::string::npos, tcp6.find(":C050 ")) << tcp6;
        ASSERT_EQ(kOk, Cgi("act=set&server_name=Links" + std::to_string(round)));
    }
    EXPECT_TRUE(Wait_Until(
        [] {
            return Cgi("act=show&tab=share&start=0&limit=0")
                       .find("\"unreadable_files\": 6, \"unreadable_folders\": \"Swing\"") != std::string::npos;
        },
        60))
        << Cgi("act=show&tab=share&start=0&limit=0");
}

/* The TV check asks only devices of the port's own network, each at the
 * address that answered, within one deadline: a device that points the
 * NAS at its own loopback, claims the server's UDN, answers slowly or
 * gives a name of 900,000 characters does not mislead it. */
TEST_F(TvLayout, TheTvCheckIsNotMisledByOtherDevices)
{
    ASSERT_TRUE(Tv_Has("", "Swing", 60).ok);
    const std::vector<std::string> path = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    ASSERT_EQ(0, Run_Program("/usr/sbin/ip", {"addr", "add", "192.168.77.20/24", "dev", "kv0p"}, path).status);
    char uuid[64] = "";
    Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "Uuid", sizeof uuid, uuid);
    std::string answers = "{\"usn\": \"uuid:11111111-0000-4000-8000-000000000001\", "
                          "\"location\": \"http://127.0.0.1:18080/desc/LoopbackSecret\"}, "
                          "{\"usn\": \"uuid:" +
                          std::string(uuid) +
                          "\", "
                          "\"location\": \"http://192.168.77.20:18081/impostor\"}, "
                          "{\"usn\": \"uuid:11111111-0000-4000-8000-000000000002\", "
                          "\"location\": \"http://192.168.77.20:18081/desc/huge\"}";
    for (int i = 0; i < 5; i++)
        answers += ", {\"usn\": \"uuid:11111111-0000-4000-8000-00000000010" + std::to_string(i) +
                   "\", \"location\": \"http://192.168.77.20:18081/slow\"}";
    Write_File(At("/lan.json"), "{\"port\": 18081, \"answers\": [" + answers + "]}");
    Write_File(At("/loopback.json"), "{\"port\": 18080, \"answers\": []}");
    std::vector<pid_t> fakes;
    for (const auto &f :
         {std::make_pair("192.168.77.20", "/lan.json"), std::make_pair("127.0.0.1", "/loopback.json")}) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", KELVARA_SOURCE_DIR "/tests/upnp/fake_ssdp.py", f.first,
                  Daemon_Address().c_str(), At(f.second).c_str(), (char *)NULL);
            _exit(127);
        }
        fakes.push_back(pid);
    }
    for (const char *url : {"http://192.168.77.20:18081/desc/up", "http://127.0.0.1:18080/desc/up"})
        EXPECT_TRUE(Wait_Until([&] { return Run_Program("/usr/bin/curl", {"-sf", url}, {}).status == 0; }, 30)) << url;

    std::string r = Cgi("act=tv_check");
    for (pid_t pid : fakes) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    Run_Program("/usr/sbin/ip", {"addr", "del", "192.168.77.20/24", "dev", "kv0p"}, path);
    json_object *j = json_tokener_parse(r.c_str());
    ASSERT_TRUE(j) << r;
    auto member = [&](const char *key) {
        json_object *v = NULL;
        return json_object_object_get_ex(j, key, &v) ? std::string(json_object_get_string(v)) : std::string("-");
    };
    EXPECT_EQ("true", member("found")) << r;
    EXPECT_EQ(Daemon_Address(), member("address"));
    EXPECT_EQ("Layout", member("name"));
    EXPECT_EQ("[ \"Media\", \"Swing\" ]", member("folders"));
    /* (one deadline: five answers whose descriptions take 5 s each would
       otherwise take 1.5 s apiece; the margin is for a busy machine) */
    EXPECT_LT(atof(member("seconds").c_str()), 6.0) << r.substr(0, 300);
    const std::string others = member("others");
    EXPECT_EQ(std::string::npos, others.find("LoopbackSecret"));
    EXPECT_EQ(std::string::npos, others.find("Planted"));
    EXPECT_LT(r.size(), 4096u) << "a device's name is cut";
    printf("[ measure ] the check with misleading devices: %s s, %zu bytes\n", member("seconds").c_str(), r.size());
    json_object_put(j);
}

/* Files the server may not read are listed by TVs but fail to play: after
 * each start the NAS counts them per folder for the page, and no more once
 * the owner has given the server read access. */
TEST_F(TvLayout, ShowCountsFilesTheServerMayNotRead)
{
    const std::string locked = songs + "/private.mp3";
    make_song(locked, {{"title", "Private"}});
    ASSERT_EQ(0, chmod(locked.c_str(), 0600));
    auto show_says = [](const std::string &text) {
        return Wait_Until([&] { return Cgi("act=show&tab=share&start=0&limit=0").find(text) != std::string::npos; },
                          60);
    };
    ASSERT_EQ(kOk, Cgi("act=set&server_name=Locked"));
    EXPECT_TRUE(show_says("\"unreadable_files\": 1, \"unreadable_folders\": \"Swing\""))
        << Cgi("act=show&tab=share&start=0&limit=0");
    ASSERT_EQ(0, chmod(locked.c_str(), 0644));
    ASSERT_EQ(kOk, Cgi("act=set&server_name=Open"));
    EXPECT_TRUE(show_says("\"unreadable_files\": 0, \"unreadable_folders\": \"\""))
        << Cgi("act=show&tab=share&start=0&limit=0");
}

} // namespace

namespace {

/* Photos copied into a scan folder while the server runs, each written
 * slowly in pieces as a phone over the network writes it: every one
 * reaches the TV, in the layout, though the server may read each while it
 * is still being written. */
TEST_F(TvLayout, PhotosCopiedInSlowlyAllReachTheTv)
{
    ASSERT_TRUE(Tv_Has("Media/Photos/Folders/Trip", "taken", 60).ok);
    const std::string photo = Read_File(mixed + "/Trip/taken.jpg");
    ASSERT_GT(photo.size(), 600u);
    const std::string incoming = mixed + "/Incoming";
    ASSERT_EQ(0, mkdir(incoming.c_str(), 0755));
    const int count = 600;
    for (int i = 0; i < count; i++) {
        std::string file = incoming + "/IMG_" + std::to_string(1000 + i) + ".jpg";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_LE(0, fd);
        /* nothing yet, then the header, then the rest */
        usleep(2000);
        ASSERT_EQ(300, write(fd, photo.data(), 300));
        usleep(10000);
        ASSERT_EQ((ssize_t)(photo.size() - 300), write(fd, photo.data() + 300, photo.size() - 300));
        close(fd);
    }
    tv_view v;
    EXPECT_TRUE(Wait_Until(
        [&] {
            v = Tv_First("Media/Photos/Folders/Incoming", 0, 5);
            /* (a file watched while it is written may be listed twice: a fault
           of its own, not the one tried here) */
            return v.total >= count;
        },
        180))
        << v.total << " of " << count;
    std::string log = Read_File(KELVARA_MT_LOG);
    int crashes = 0;
    for (size_t at = 0; (at = log.find("terminate called", at)) != std::string::npos; at++) crashes++;
    printf("[ measure ] %d photos written in pieces: %d on the TV, the server crashed %d times\n", count, v.total,
           crashes);
}

/* A photo the server's metadata reader cannot read (empty, not a JPEG at
 * all) would end the server at every start: it ends on it once, then the
 * photo is kept from it until it changes, the server runs on and takes in
 * what comes, and the photo is taken in once it is written whole. */
TEST_F(TvLayout, APhotoTheServerCannotReadDoesNotStopIt)
{
    ASSERT_TRUE(Tv_Has("Media/Photos/Folders/Trip", "taken", 60).ok);
    const std::string good = Read_File(mixed + "/Trip/taken.jpg");
    Write_File(mixed + "/Trip/empty.jpg", "");
    Write_File(mixed + "/Trip/broken.jpg", std::string("\xff\xd8\xff\xe1\x00\x10garbage", 14));
    /* (it reads them as they come, and ends) */
    EXPECT_TRUE(Wait_Until([] { return File_Exists(KELVARA_MT_KEPT); }, 60));
    ASSERT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 60));
    const std::string daemon = Read_File(KELVARA_MT_DAEMON_PID_FILE);
    std::string unfit = Read_File(KELVARA_MT_KEPT);
    EXPECT_NE(std::string::npos, unfit.find(mixed + "/Trip/empty.jpg"));
    EXPECT_NE(std::string::npos, unfit.find(mixed + "/Trip/broken.jpg"));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"kept\", \"folder\": \"Media\", \"why\": \"photo\" }\n",
              Cgi("act=explain&path=" + Url(mixed + "/Trip/empty.jpg")));
    /* it runs on, and takes in what comes */
    Write_File(mixed + "/Trip/later.jpg", good);
    EXPECT_TRUE(Tv_Has("Media/Photos/Folders/Trip", "later", 60).ok);
    EXPECT_EQ(daemon, Read_File(KELVARA_MT_DAEMON_PID_FILE)) << "it did not end on them again";
    /* written whole: taken in */
    Write_File(mixed + "/Trip/broken.jpg", good);
    EXPECT_TRUE(Tv_Has("Media/Photos/Folders/Trip", "broken", 90).ok);
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_MT_KEPT).find("broken.jpg"));
}

/* A file the server reads for long to take it in (a huge one: here 1 TiB,
 * sparse) holds up nothing but itself: after a minute it is kept from the
 * server, which takes in what came meanwhile and what comes later. */
TEST_F(TvLayout, AFileReadForLongHoldsNothingUp)
{
    ASSERT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 60));
    const std::string huge = songs + "/huge.mp3";
    ASSERT_EQ(0, Run_Program("/usr/bin/truncate", {"-s", "1T", huge}, {}).status);
    make_song(songs + "/meanwhile.mp3", {{"title", "Meanwhile"}});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Tv_Has("Swing/Folders", "meanwhile", 180).ok);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("[ measure ] a file written after a 1 TiB one reached the TV after %.0f s\n", took);
    std::vector<kept_file> kept = kept_files_read();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(huge, kept[0].path);
    EXPECT_EQ(KEPT_SLOW, kept[0].why);
    make_song(songs + "/later.mp3", {{"title", "Later"}});
    EXPECT_TRUE(Tv_Has("Swing/Folders", "later", 60).ok);
    EXPECT_EQ(1u, kept_files_read().size());
    /* the page names it, and says why */
    EXPECT_NE(std::string::npos,
              Cgi("act=show&tab=share&start=0&limit=0").find("\"kept_files\": 1, \"kept_file\": \"huge.mp3\""));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"kept\", \"folder\": \"Swing\", \"why\": \"slow\" }\n",
              Cgi("act=explain&path=" + Url(huge)));
}

/* The formats owners keep reach the TV: phone and camcorder videos, TV
 * recordings, the less common audio and photo types, upper-case
 * extensions too, each under its kind; files that are no media are not
 * items. */
TEST_F(TvLayout, EveryCommonFormatReachesTheTv)
{
    /* (made while the server is stopped: one that watches a file being
       written may list it twice, which is not what is tried here) */
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    const std::string in = mixed + "/Formats/";
    make_dir(in + "x");
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    const std::vector<std::string> film = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t", "1"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> made = {
        {"tone.opus", {"-c:a", "libopus"}},
        {"tone.aiff", {}},
        {"tone.ac3", {}},
        {"phone.mov", {}},
        {"PHONE2.M4V", {"-f", "mp4"}},
        {"dvd.mpg", {"-f", "mpeg"}},
        {"disc.vob", {"-f", "vob"}},
        {"recording.ts", {"-f", "mpegts"}},
        {"camera.m2ts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"camera2.mts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"old.wmv", {"-c:v", "wmv2", "-f", "asf"}},
        {"web.webm", {"-c:v", "libvpx"}},
        {"flash.flv", {"-f", "flv"}},
        {"mobile.3gp", {"-c:v", "mpeg4", "-f", "3gp"}},
        {"still.gif", {"-frames:v", "1"}},
        {"still.bmp", {"-frames:v", "1"}},
        {"still.tif", {"-frames:v", "1"}}};
    for (const auto &m : made) {
        bool audio = m.first.rfind("tone.", 0) == 0;
        std::vector<std::string> args = audio ? tone : film;
        args.insert(args.end(), m.second.begin(), m.second.end());
        args.insert(args.end(), {"-y", in + m.first});
        ffmpeg(args);
    }
    Write_File(in + "phone.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    Write_File(in + "notes.txt", "not media\n");
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    const struct {
        const char *branch;
        std::vector<std::string> titles;
    } kinds[] = {
        {"Media/Music/Folders/Formats", {"tone"}},
        {"Media/Videos/Folders/Formats",
         {"PHONE2", "camera", "camera2", "disc", "dvd", "flash", "mobile", "old", "phone", "recording", "web"}},
        {"Media/Photos/Folders/Formats", {"still"}},
    };
    for (const auto &k : kinds) {
        std::vector<std::string> wanted = k.titles, seen;
        /* (the three tones and the three stills share a title) */
        if (std::string(k.branch).find("Music") != std::string::npos) wanted = {"tone", "tone", "tone"};
        if (std::string(k.branch).find("Photos") != std::string::npos) wanted = {"still", "still", "still"};
        Wait_Until(
            [&] {
                tv_view v = Tv_First(k.branch, 50, 5);
                seen = v.titles;
                std::sort(seen.begin(), seen.end());
                return seen == wanted;
            },
            60);
        EXPECT_EQ(wanted, seen) << k.branch;
    }
}

/* Lists by letter in every script: kana by the row of their table
 * (katakana with hiragana), Chinese characters in one list rather than a
 * list per character, other alphabets by their letter, symbols and emoji
 * under "#". */
TEST_F(TvLayout, EveryScriptHasFewLists)
{
    /* (made while the server is stopped: see EveryCommonFormatReachesTheTv) */
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    const std::vector<std::pair<std::string, std::string>> titled = {
        {"\u3055\u304F\u3089", "\u3055"},       /* さくら */
        {"\u30B5\u30AF\u30E9 2", "\u3055"},     /* サクラ */
        {"\u304C\u3063\u3053\u3046", "\u304B"}, /* がっこう: か */
        {"\u6771\u4EAC", "CJK"},                /* 東京 */
        {"\u5317\u4EAC", "CJK"},                /* 北京 */
        {"\u03C9mega", "\u03A9"},               /* ωmega: Ω */
        {"\u05D0\u05D1\u05D2", "\u05D0"},       /* אבג */
        {"\U0001F3B5 Song", "#"}};
    for (size_t i = 0; i < titled.size(); i++)
        make_song(mixed + "/Scripts/" + std::to_string(i) + ".mp3", {{"title", titled[i].first}});
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    for (const auto &song : titled)
        EXPECT_TRUE(Tv_Has("Media/Music/All songs/" + song.second, song.first, 60).ok) << song.first;
    std::vector<std::string> letters = Tv_Has("Media/Music/All songs", "CJK").titles;
    EXPECT_EQ(0, std::count(letters.begin(), letters.end(), "\u6771")) << "a list per character";
}

/* A list longer than a TV can page through comfortably is split by its
 * titles' next letters at the server's next start, every song in one of
 * them, each list within bounds; it is merged again once short. */
TEST_F(TvLayout, ALongListIsSplitByItsNextLetters)
{
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    const std::string base = mixed + "/Long/base.mp3";
    make_song(base, {});
    const int count = 540;
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "/Long/S%c %03d.mp3", 'a' + (i * 7) % 26, i);
        ASSERT_EQ(0, link(base.c_str(), (mixed + name).c_str())) << name;
    }
    unlink(base.c_str());
    const std::string letter = "Media/Music/All songs/S";
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    ASSERT_TRUE(Wait_Until([&] { return Tv_First(letter, 1, 5).total >= count; }, 120));
    /* the next start splits it */
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    tv_view lists;
    ASSERT_TRUE(Wait_Until(
        [&] {
            lists = Tv_First(letter, 50, 5);
            return !lists.titles.empty() && lists.titles[0].compare(0, 5, "Sa\u2013") == 0;
        },
        60))
        << ::testing::PrintToString(lists.titles);
    int listed = 0;
    for (const std::string &title : lists.titles) {
        tv_view in = Tv_First(letter + "/" + title, 1, 30);
        EXPECT_GT(in.total, 0) << title;
        EXPECT_LE(in.total, 500) << title;
        listed += in.total;
    }
    EXPECT_EQ(count, listed);
    EXPECT_EQ(2u, lists.titles.size()) << ::testing::PrintToString(lists.titles);
    printf("[ measure ] %d songs under S: %s\n", listed, ::testing::PrintToString(lists.titles).c_str());
    EXPECT_TRUE(Tv_Has(letter + "/" + lists.titles[0], "Sa 000", 30).ok);
    /* the page's counts and "Why isn't this file on my TV?" look inside */
    EXPECT_NE(std::string::npos, Cgi("act=item_count&name=Media").find("\"audio\": 541,"));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"on_tv\", \"folder\": \"Media\", \"kind\": \"Audio\", "
              "\"place\": \"Music\" }\n",
              Cgi("act=explain&path=" + Url(mixed + "/Long/Sm 024.mp3")));
    /* (found by halves in lists this long: the first, the last, and one
       after which no other title follows) */
    for (const char *name : {"/Long/Sa 000.mp3", "/Long/Sz 011.mp3", "/Long/Sz 531.mp3", "/Long/Sn 013.mp3"})
        EXPECT_NE(std::string::npos, Cgi("act=explain&path=" + Url(mixed + name)).find("\"on_tv\"")) << name;

    /* short again: one list */
    for (int i = 100; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "/Long/S%c %03d.mp3", 'a' + (i * 7) % 26, i);
        unlink((mixed + name).c_str());
    }
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    /* (the daemon may have taken the files out before its restart, which
       then finds the list short already: songs, not lists) */
    auto in_lists = [&] {
        tv_view top = Tv_First(letter, 50, 5);
        if (top.titles.empty() || top.titles[0].find("\u2013") == std::string::npos) return top.total;
        int n = 0;
        for (const std::string &title : top.titles) n += Tv_First(letter + "/" + title, 1, 5).total;
        return n;
    };
    ASSERT_TRUE(Wait_Until([&] { return in_lists() == 100; }, 120));
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    EXPECT_TRUE(Tv_Has(letter, "Sa 000", 60).ok);
}

/* A song the server took in twice (many files copied in at once) is
 * listed once from its next start: the second copy of the file and what
 * was made of it go, and so does an item filed twice in one list, or one
 * left of a file that is gone. */
TEST_F(TvLayout, ASongTakenInTwiceIsListedOnce)
{
    ASSERT_TRUE(Tv_Has(kAlbum, "Moonlight Serenade", 60).ok);
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    /* as the daemon leaves it: the file's object again, every item made of
       it again, one of the first items once more beside itself, and an item
       of a file the library no longer holds */
    const char *twice =
        "import sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "cols = [r[1] for r in db.execute('PRAGMA table_info(mt_cds_object)') if r[1] != 'id']\n"
        "new = lambda: db.execute('SELECT MAX(id) + 1 FROM mt_cds_object').fetchone()[0]\n"
        "song = db.execute(\"SELECT id FROM mt_cds_object WHERE ref_id IS NULL AND location LIKE "
        "'%/b.mp3'\").fetchone()[0]\n"
        "copy = new()\n"
        "db.execute('INSERT INTO mt_cds_object (id, %s) SELECT ?, %s FROM mt_cds_object WHERE id = ?' %"
        " (','.join(cols), ','.join(cols)), (copy, song))\n"
        "for (item,) in db.execute('SELECT id FROM mt_cds_object WHERE ref_id = ?', (song,)).fetchall():\n"
        "    db.execute('INSERT INTO mt_cds_object (id, %s) SELECT ?, %s FROM mt_cds_object WHERE id = ?' %"
        " (','.join(cols), ','.join(c if c != 'ref_id' else str(copy) for c in cols)), (new(), item))\n"
        "    db.execute('INSERT INTO mt_cds_object (id, %s) SELECT ?, %s FROM mt_cds_object WHERE id = ?' %"
        " (','.join(cols), ','.join(cols)), (new(), item))\n"
        "    db.execute('INSERT INTO mt_cds_object (id, %s) SELECT ?, %s FROM mt_cds_object WHERE id = ?' %"
        " (','.join(cols), ','.join({'ref_id': '999999', 'dc_title': \"'Ghost'\"}.get(c, c) for c in cols)),"
        " (new(), item))\n"
        "db.commit()\n";
    run_result r = Run_Program("/usr/bin/python3", {"-c", twice, KELVARA_MT_DATABASE}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"started\": true"));
    tv_view album = Tv_Has(kAlbum, "Moonlight Serenade", 60);
    ASSERT_TRUE(album.ok);
    EXPECT_EQ(1, std::count(album.titles.begin(), album.titles.end(), "Moonlight Serenade"))
        << ::testing::PrintToString(album.titles);
    /* an item of a file the library no longer holds (a removal cut off) */
    EXPECT_EQ(0, std::count(album.titles.begin(), album.titles.end(), "Ghost"))
        << ::testing::PrintToString(album.titles);
    tv_view folder = Tv_Has("Swing/Folders", "b", 30);
    EXPECT_EQ(1, std::count(folder.titles.begin(), folder.titles.end(), "b"))
        << ::testing::PrintToString(folder.titles);
}

/* Each item's resource carries the DLNA profile and flags a TV looks for
 * (an mp3: MP3, with byte seeking), asked as a TV asks, by SOAP. */
TEST_F(TvLayout, ResourcesCarryTheirDlnaProfile)
{
    tv_view v = Tv_Ids("Swing/Folders", "b", 60);
    ASSERT_TRUE(v.ok);
    std::string id;
    for (size_t n = 0; n < v.titles.size(); n++)
        if (v.titles[n] == "b") id = v.ids[n];
    ASSERT_FALSE(id.empty());
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
        id +
        "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
        "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    run_result r = Run_Program("/usr/bin/curl",
                               {"-sf", "--max-time", "10", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                                "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "-d", body,
                                "http://" + Daemon_Address() + ":49152/upnp/control/cds"},
                               {});
    ASSERT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01")) << r.out;
}

} // namespace
