/* Scan folders as a TV sees them: the real media server bound to the
 * namespace's NAS port, driven through kelvara-cgi, watched by a standard
 * UPnP control point. */
#include "daemon.h"
#include "drops.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

namespace {

void make_audio(const std::string &file)
{
    std::string dir = file.substr(0, file.rfind('/'));
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", dir}, {}).status);
    ASSERT_EQ(0, Run_Program("/usr/bin/ffmpeg",
                             {"-loglevel", "quiet", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-y", file},
                             {"PATH=/usr/bin:/bin"})
                     .status);
}

const char kOk[] = "{ \"success\": true }\n";

/* The time from a reply to what the TV shows, for the test's output. */
void report(const char *act, const tv_view &view)
{
    printf("[ timing ] %s: on the TV %.2f s after the reply\n", act, view.seconds);
}

std::string parent_of(const std::string &dir)
{
    return dir.substr(0, dir.rfind('/'));
}
std::string base_of(const std::string &dir)
{
    return dir.substr(dir.rfind('/') + 1);
}

int daemon_pid()
{
    return atoi(Read_File(KELVARA_MT_DAEMON_PID_FILE).c_str());
}

class TvFolders : public ::testing::Test {
protected:
    std::string music, video;
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
        Reset_Root();
        Install_Control();
        Install_Templates();
        music = At("/volume1/Music");
        video = At("/volume1/Video");
        make_audio(music + "/one.mp3");
        make_audio(music + "/Album/two.mp3");
        make_audio(video + "/three.mp3");
        Write_Nas_Conf("kv0", "Music=" + music + "\nVideo=" + video + "\nVolume=" + At("/volume1") + "\n");
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Folders\n");
    }
    void TearDown() override { Stop_Mediatomb(10000); }

    /* The folder's view by the import script and its directory in the
       filesystem view are both on the TV, or both gone. */
    void expect_on_tv(const std::string &name, const std::string &dir, const char *act)
    {
        tv_view v = Tv_Has(name, "Music", 60);
        EXPECT_TRUE(v.ok) << act << ": " << name;
        report(act, v);
        EXPECT_TRUE(Tv_Has(Tv_Fs_Path(parent_of(dir)), base_of(dir), 30).ok) << act;
    }
    void expect_gone(const std::string &name, const std::string &dir, const char *act)
    {
        tv_view v = Tv_Lacks("", name, 60);
        EXPECT_TRUE(v.ok) << act << ": " << name;
        report(act, v);
        EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(parent_of(dir)), base_of(dir), 30).ok) << act;
    }
};

TEST_F(TvFolders, AddEditRemoveReachTheTv)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=My+Music&path=" + Url(music)));
    expect_on_tv("My Music", music, "add");

    /* the request's environment (its session cookie) stays out of the
       media server, which the request started */
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    for (int pid : {atoi(Read_File(KELVARA_MT_PID_FILE).c_str()), daemon_pid()}) {
        std::string env = Read_File("/proc/" + std::to_string(pid) + "/environ");
        EXPECT_NE(std::string::npos, env.find("PATH=")) << pid;
        EXPECT_EQ(std::string::npos, env.find("HTTP_COOKIE")) << pid;
        EXPECT_EQ(std::string::npos, env.find("QUERY_STRING")) << pid;
    }

    /* a new name for the same directory: the library renames its
       containers where they are, nothing imported again, every id kept */
    tv_view top = Tv_Ids("", "My Music"), songs = Tv_Ids("My Music/Music/All songs/O", "one");
    ASSERT_TRUE(top.ok && songs.ok && !songs.ids.empty());
    ASSERT_EQ(kOk, Cgi("act=edit&name=My+Music&new_name=Tunes&path=" + Url(music)));
    expect_on_tv("Tunes", music, "edit (name)");
    EXPECT_TRUE(Tv_Lacks("", "My Music").ok);
    tv_view renamed = Tv_Ids("", "Tunes"), moved = Tv_Ids("Tunes/Music/All songs/O", "one");
    EXPECT_EQ(top.ids, renamed.ids);
    EXPECT_EQ(songs.ids, moved.ids);
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_LOG).find("\"My Music\" renamed \"Tunes\" in the media library"));

    ASSERT_EQ(kOk, Cgi("act=add&name=Clips&path=" + Url(video)));
    expect_on_tv("Clips", video, "add");

    /* the page's item counts: what the server holds per folder, read from
       its web interface (it may still be importing: asked until it has all) */
    const std::string counts = "{ \"success\": true, \"running\": true, \"total\": 3, \"data\": [ "
                               "{ \"name\": \"Tunes\", \"found\": 1, \"audio\": 2, \"video\": 0, \"photo\": 0 }, "
                               "{ \"name\": \"Clips\", \"found\": 1, \"audio\": 1, \"video\": 0, \"photo\": 0 }, "
                               "{ \"name\": \"Nope\", \"found\": 0, \"audio\": 0, \"video\": 0, \"photo\": 0 } ] }\n";
    std::string reply;
    for (int i = 0; i < 60 && (reply = Cgi("act=item_count&name=Tunes/Clips/Nope")) != counts; i++) usleep(500 * 1000);
    EXPECT_EQ(counts, reply);

    ASSERT_EQ(kOk, Cgi("act=remove&name=Tunes"));
    expect_gone("Tunes", music, "remove (running)");
    EXPECT_TRUE(Tv_Has("", "Clips").ok);

    /* and it does not come back with a restart */
    ASSERT_EQ("{ \"success\": true, \"started\": false, \"state\": \"running\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_TRUE(Tv_Has("Clips", "Music", 60).ok);
    EXPECT_TRUE(Tv_Lacks("", "Tunes").ok);
    EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(parent_of(music)), "Music").ok);
}

/* A folder serves only the kinds of media chosen for it: the TV finds no
 * container of the others under it, the item counts agree, and an edit
 * moves what the TV sees. */
TEST_F(TvFolders, MediaKindsDecideWhatTheTvSees)
{
    const std::string mixed = At("/volume1/Video/Mixed");
    make_audio(mixed + "/song.mp3");
    for (const auto &m :
         std::vector<std::vector<std::string>>{{"testsrc=size=64x48", "-frames:v", "1", mixed + "/photo.jpg"},
                                               {"testsrc=size=64x48:rate=5", "-t", "1", mixed + "/clip.mp4"}}) {
        std::vector<std::string> args = {"-loglevel", "quiet", "-f", "lavfi", "-i"};
        args.insert(args.end(), m.begin(), m.end());
        ASSERT_EQ(0, Run_Program("/usr/bin/ffmpeg", args, {"PATH=/usr/bin:/bin"}).status);
    }
    ASSERT_EQ(kOk, Cgi("act=add&name=Mixed&media=audio&path=" + Url(mixed)));
    /* (music alone: its branches right in the folder's container) */
    ASSERT_TRUE(Tv_Has("Mixed", "Artists", 60).ok);
    /* the three files are one directory's scan: once the song is there, the
       others have been passed over */
    auto counts = [](const char *songs, const char *clips, const char *photos) {
        return std::string("{ \"success\": true, \"running\": true, \"total\": 1, \"data\": [ "
                           "{ \"name\": \"Mixed\", \"found\": 1, \"audio\": ") +
               songs + ", \"video\": " + clips + ", \"photo\": " + photos + " } ] }\n";
    };
    EXPECT_TRUE(Wait_Until([&] { return Cgi("act=item_count&name=Mixed") == counts("1", "0", "0"); }, 30));
    tv_view v = Tv_Lacks("Mixed", "Photos", 5);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ((std::vector<std::string>{"Albums", "All songs", "Artists", "Folders", "Genres"}), v.titles);

    ASSERT_EQ(kOk, Cgi("act=edit&name=Mixed&new_name=Mixed&media=video%2Cphoto&path=" + Url(mixed)));
    EXPECT_TRUE(Tv_Has("Mixed", "Photos", 60).ok);
    EXPECT_TRUE(Wait_Until([&] { return Cgi("act=item_count&name=Mixed") == counts("0", "1", "1"); }, 30));
    v = Tv_Lacks("Mixed", "Artists", 10);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ((std::vector<std::string>{"Photos", "Videos"}), v.titles);
}

/* What NAS systems and desktop clients keep in shares (thumbnails, recycle
 * bins, snapshots, hidden folders) never reaches the folder's containers. */
TEST_F(TvFolders, SystemFoldersStayOffTheTv)
{
    for (const char *dir :
         {"/@eaDir/one.mp3", "/#recycle/old.mp3", "/#snapshot/snap.mp3", "/$RECYCLE.BIN/bin.mp3",
          "/System Volume Information/sys.mp3", "/.hidden/secret.mp3", "/Album/.cache.mp3", "/Album/@eaDir/thumb.mp3"})
        make_audio(music + dir);
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&path=" + Url(music)));
    ASSERT_TRUE(Tv_Has("Music", "Music", 60).ok);
    /* the two songs of the owner, and nothing else, once all is imported */
    ASSERT_TRUE(Tv_Has(Tv_Fs_Path(music), "System Volume Information", 60).ok);
    EXPECT_TRUE(
        Wait_Until([&] { return Cgi("act=item_count&name=Music").find("\"audio\": 2,") != std::string::npos; }, 30))
        << Cgi("act=item_count&name=Music");
    tv_view v = Tv_Has("Music/Music/Folders", "Album", 5);
    EXPECT_EQ((std::vector<std::string>{"Album", "one"}), v.titles);
    printf("[ measure ] Music/Music/Folders: %zu entries; the filesystem view of Music:", v.titles.size());
    for (const std::string &t : Tv_Has(Tv_Fs_Path(music), "Album", 5).titles) printf(" [%s]", t.c_str());
    printf("\n");
    EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(music), ".hidden", 5).ok);
}

/* While the server imports a folder of a few thousand files, show says so
 * and names a file of it; afterwards it says it is idle, and every file
 * has been counted. */
TEST_F(TvFolders, ShowTellsWhileTheServerScans)
{
    const std::string many = At("/volume1/Video/Many");
    make_audio(many + "/0.mp3");
    const int files = 3000;
    for (int i = 1; i < files; i++)
        ASSERT_EQ(0, link((many + "/0.mp3").c_str(), (many + "/" + std::to_string(i) + ".mp3").c_str()));
    ASSERT_EQ(kOk, Cgi("act=add&name=Many&path=" + Url(many)));
    int seen = 0, idle_after = 0;
    std::string path_seen;
    for (int i = 0; i < 600; i++) {
        std::string r = Cgi("act=show&tab=share&start=0&limit=1");
        if (r.find("\"scanning\": true") != std::string::npos) {
            seen++;
            size_t at = r.find("\"scan_path\": \"");
            if (at != std::string::npos) path_seen = r.substr(at + 14, r.find('"', at + 14) - at - 14);
        } else if (seen && r.find("\"state\": \"running\"") != std::string::npos && ++idle_after >= 4) {
            break;
        }
        usleep(100 * 1000);
    }
    printf("[ measure ] scanning in %d replies, e.g. %s\n", seen, path_seen.c_str());
    EXPECT_GT(seen, 0);
    for (size_t at; (at = path_seen.find("\\/")) != std::string::npos;) path_seen.erase(at, 1);
    EXPECT_EQ(0u, path_seen.find(many)) << path_seen; /* the folder, or a file in it */
    EXPECT_NE(std::string::npos,
              Cgi("act=show&tab=share&start=0&limit=1").find("\"scanning\": false, \"scan_path\": \"\""));
    EXPECT_TRUE(Wait_Until(
        [&] {
            return Cgi("act=item_count&name=Many").find("\"audio\": " + std::to_string(files) + ",") !=
                   std::string::npos;
        },
        60))
        << Cgi("act=item_count&name=Many");
}

/* More directories than the kernel lets the server watch: show says so
 * (after the start that follows the change), and no more once the limit
 * is raised. */
TEST_F(TvFolders, ShowWarnsWhenTheKernelCannotWatchEveryFolder)
{
    for (int i = 0; i < 6; i++) ASSERT_EQ(0, mkdir((music + "/Sub" + std::to_string(i)).c_str(), 0755));
    const std::string limit = At("/proc/sys/fs/inotify/max_user_watches");
    Run_Program("/bin/mkdir", {"-p", parent_of(limit)}, {});
    Write_File(limit, "5\n");
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&path=" + Url(music)));
    std::string r;
    EXPECT_TRUE(Wait_Until(
        [&] {
            r = Cgi("act=show&tab=share&start=0&limit=1");
            return r.find("\"watch_short\": true") != std::string::npos;
        },
        30))
        << r;
    EXPECT_NE(std::string::npos, r.find("\"watch_dirs\": 8, \"watch_limit\": 5, ")) << r;
    EXPECT_NE(std::string::npos, r.find("\"network_folders\": \"\"")) << r;

    Write_File(limit, "8192\n");
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"success\": true"));
    EXPECT_TRUE(Wait_Until(
        [&] {
            r = Cgi("act=show&tab=share&start=0&limit=1");
            return r.find("\"watch_limit\": 8192, \"watch_short\": false") != std::string::npos;
        },
        30))
        << r;
}

/* A file the server could not read when it arrived (its permissions set
 * right later) reaches the TV with a rescan of its folder, without a
 * restart. */
TEST_F(TvFolders, RescanOfOneFolderImportsWhatWasMissed)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&path=" + Url(music)));
    auto audio_count = [&](int n) {
        return Cgi("act=item_count&name=Music").find("\"audio\": " + std::to_string(n) + ",") != std::string::npos;
    };
    ASSERT_TRUE(Wait_Until([&] { return audio_count(2); }, 60));
    /* a folder the server could not enter when it came, opened later: no
       watch was set on it, so what lies in it goes unnoticed */
    const std::string locked = music + "/Locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    make_audio(locked + "/late.mp3");
    usleep(1000 * 1000);
    ASSERT_EQ(0, chmod(locked.c_str(), 0755));
    usleep(2000 * 1000);
    ASSERT_TRUE(audio_count(2)) << "the server took the file up by itself: " << Cgi("act=item_count&name=Music");
    int pid = daemon_pid();

    EXPECT_EQ("{ \"success\": true, \"state\": \"running\", \"state_detail\": \"\" }\n", Cgi("act=rescan&name=Music"));
    EXPECT_TRUE(Wait_Until([&] { return audio_count(3); }, 30)) << Cgi("act=item_count&name=Music");
    EXPECT_EQ(pid, daemon_pid()); /* no restart */
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5005, \"error_msg\": \"The specified pair is not found.\" }\n",
              Cgi("act=rescan&name=Nope"));
    Stop_Mediatomb(10000);
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5403, \"error_msg\": \"The media server is not running.\", "
              "\"state\": \"stopped\", \"state_detail\": \"\" }\n",
              Cgi("act=rescan&name=Music"));
}

/* The NAS's own look at what TVs see: found with its name, address and
 * folders; a second, forgotten media server is listed; and the first step
 * that fails is named when the server is stopped, its port is down or it
 * is bound to a port without an address. */
TEST_F(TvFolders, TvCheckTellsWhatTvsSee)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&path=" + Url(music)));
    ASSERT_TRUE(Tv_Has("", "Music", 60).ok);
    auto check = [] {
        std::string r = Cgi("act=tv_check");
        json_object *j = json_tokener_parse(r.c_str());
        EXPECT_TRUE(j) << r;
        return j;
    };
    auto text = [](json_object *j, const char *key) {
        json_object *v = NULL;
        return j && json_object_object_get_ex(j, key, &v) ? std::string(json_object_get_string(v)) : std::string("-");
    };

    /* a second media server on the same network, under another UDN */
    std::string other = Read_File(KELVARA_MT_CONFIG), home = At("/other");
    mkdir(home.c_str(), 0755);
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"<udn>", "<udn>uuid:00000000-0000-4000-8000-0000000000aa"},
          {"<name>", "<name>Forgotten server"},
          {"<port>", "<port>49170"},
          {"<home>", "<home>" + home}}) {
        size_t at = other.find(from), end = other.find("</", at);
        ASSERT_NE(std::string::npos, at) << from;
        other.replace(at, end - at, to);
    }
    Write_File(home + "/config.xml", other);
    pid_t second = fork();
    if (second == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/gerbera", "gerbera", "-c", (home + "/config.xml").c_str(), (char *)NULL);
        _exit(127);
    }
    json_object *j = NULL;
    EXPECT_TRUE(Wait_Until(
        [&] {
            json_object_put(j);
            j = check();
            return text(j, "others").find("Forgotten server") != std::string::npos;
        },
        30))
        << text(j, "others");
    kill(second, SIGTERM);
    waitpid(second, NULL, 0);
    EXPECT_EQ("true", text(j, "found"));
    EXPECT_EQ("", text(j, "failed_step"));
    EXPECT_EQ("Folders", text(j, "name"));
    EXPECT_EQ(Daemon_Address(), text(j, "address"));
    EXPECT_EQ("LAN1", text(j, "interface"));
    json_object *folders = NULL;
    ASSERT_TRUE(json_object_object_get_ex(j, "folders", &folders));
    std::vector<std::string> titles;
    for (size_t i = 0; i < json_object_array_length(folders); i++)
        titles.push_back(json_object_get_string(json_object_array_get_idx(folders, i)));
    /* the owner's folders, and nothing of the server's own */
    EXPECT_EQ((std::vector<std::string>{"Music"}), titles);
    json_object *seconds = NULL;
    ASSERT_TRUE(json_object_object_get_ex(j, "seconds", &seconds));
    printf("[ measure ] the TV check took %.2f s\n", json_object_get_double(seconds));
    json_object_put(j);

    /* what fails first */
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    j = check();
    EXPECT_EQ("false", text(j, "found"));
    EXPECT_EQ("search", text(j, "failed_step"));
    json_object_put(j);

    const std::vector<std::string> path = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    ASSERT_EQ(0, Run_Program("/usr/sbin/ip", {"link", "set", "kv0", "down"}, path).status);
    j = check();
    EXPECT_EQ("false", text(j, "found"));
    EXPECT_NE("", text(j, "failed_step"));
    json_object_put(j);
    ASSERT_EQ(0, Run_Program("/usr/sbin/ip", {"link", "set", "kv0", "up"}, path).status);

    ASSERT_EQ(0, Set_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "IfDev", "kv0p"));
    j = check();
    EXPECT_EQ("false", text(j, "found"));
    EXPECT_EQ("interface", text(j, "failed_step"));
    json_object_put(j);
}

/* "Why isn't this file on my TV?" over real files: the one reason, in the
 * order an owner would look, or where a TV finds it. */
TEST_F(TvFolders, ExplainSaysWhyAFileIsNotOnTheTv)
{
    for (const char *f : {"/@eaDir/thumb.mp3", "/.hidden/h.mp3", "/secret.mp3"}) make_audio(music + f);
    ASSERT_EQ(0, chmod((music + "/secret.mp3").c_str(), 0600));
    Write_File(music + "/notes.txt", "x");
    ASSERT_EQ(0, symlink((video + "/three.mp3").c_str(), (music + "/link.mp3").c_str()));
    make_audio(At("/elsewhere/away.mp3"));
    ASSERT_EQ(0, symlink(At("/elsewhere/away.mp3").c_str(), (music + "/away.mp3").c_str()));
    ASSERT_EQ(0, symlink(At("/elsewhere").c_str(), (music + "/outdir").c_str()));
    ASSERT_EQ(0, Run_Program("/usr/bin/ffmpeg",
                             {"-loglevel", "quiet", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                              music + "/cover.jpg"},
                             {"PATH=/usr/bin:/bin"})
                     .status);
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&media=audio&path=" + Url(music)));
    /* (the unreadable file is listed all the same: the server files it by
       its name, and a TV then fails to play it; no link in a share leads
       it anywhere) */
    ASSERT_TRUE(
        Wait_Until([&] { return Cgi("act=item_count&name=Music").find("\"audio\": 3,") != std::string::npos; }, 60))
        << Cgi("act=item_count&name=Music");
    /* a folder the server could not enter when it came: its file is missed */
    const std::string locked = music + "/Locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    make_audio(locked + "/late.mp3");
    usleep(500 * 1000);
    ASSERT_EQ(0, chmod(locked.c_str(), 0755));

    auto reply = [](const std::string &reason, const std::string &rest) {
        return "{ \"success\": true, \"reason\": \"" + reason + "\"" + rest + " }\n";
    };
    struct {
        std::string path, expected;
    } cases[] = {
        {video + "/three.mp3", reply("outside", ", \"share\": \"Video\"")},
        {music + "/nowhere.mp3", reply("missing", ", \"folder\": \"Music\"")},
        /* judged by where it is, not by how it is spelt */
        {music + "/../Video/./three.mp3", reply("outside", ", \"share\": \"Video\"")},
        /* a link, to another share or out of the shares: never played */
        {music + "/link.mp3", reply("link", ", \"folder\": \"Music\"")},
        {music + "/away.mp3", reply("link", ", \"folder\": \"Music\"")},
        /* what lies out there, or does not, is never told */
        {music + "/outdir/away.mp3", reply("link", ", \"folder\": \"Music\"")},
        {music + "/outdir/nothing.mp3", reply("link", ", \"folder\": \"Music\"")},
        {music + "/@eaDir/thumb.mp3", reply("system_folder", ", \"folder\": \"Music\", \"name\": \"@eaDir\"")},
        {music + "/.hidden/h.mp3", reply("system_folder", ", \"folder\": \"Music\", \"name\": \".hidden\"")},
        {music + "/notes.txt",
         reply("file_type",
               ", \"folder\": \"Music\", \"extension\": \"txt\", \"types\": "
               "\"mp3, ogg, oga, opus, ogv, flac, wav, aif, aiff, ac3, wma, m4a, mp4, m4v, mov, mkv, webm, avi, mpg, "
               "mpeg, vob, ts, m2ts, mts, wmv, flv, 3gp, jpg, jpeg, png, gif, bmp, tif, tiff, m3u, m3u8, pls\"")},
        {music + "/cover.jpg",
         reply("media_type", ", \"folder\": \"Music\", \"kind\": \"Photos\", \"media\": \"audio\"")},
        {music + "/secret.mp3", reply("unreadable", ", \"folder\": \"Music\"")},
        {locked + "/late.mp3", reply("not_in_library", ", \"folder\": \"Music\"")},
        /* (an audio-only folder: its songs' branches are right in its container) */
        {music + "/Album/two.mp3", reply("on_tv", ", \"folder\": \"Music\", \"kind\": \"\"")},
        {music + "/Album/", reply("on_tv", ", \"folder\": \"Music\", \"kind\": \"\"")},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, Cgi("act=explain&path=" + Url(c.path))) << c.path;
    Stop_Mediatomb(10000);
    EXPECT_EQ(reply("stopped", ", \"folder\": \"Music\""), Cgi("act=explain&path=" + Url(music + "/one.mp3")));
    /* a file named as owners see it: its share, then folders */
    EXPECT_EQ(reply("stopped", ", \"folder\": \"Music\""), Cgi("act=explain&path=Music%2Fone.mp3"));
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5302 }\n", Cgi("act=explain&path=Nowhere%2Fone.mp3"));
}

TEST_F(TvFolders, RemovedWhileStoppedStaysOffTheTv)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    ASSERT_EQ(kOk, Cgi("act=add&name=Clips&path=" + Url(video)));
    expect_on_tv("Tunes", music, "add");
    EXPECT_TRUE(Tv_Has("Clips", "Music", 60).ok);

    ASSERT_EQ(0, Stop_Mediatomb(10000));
    ASSERT_EQ(kOk, Cgi("act=remove&name=Tunes"));
    expect_gone("Tunes", music, "remove (stopped)");
    EXPECT_TRUE(Tv_Has("Clips", "Music").ok);
    EXPECT_FALSE(File_Exists(KELVARA_MT_PENDING));
}

TEST_F(TvFolders, RemovalTheServerCannotTakeIsCarriedOutLater)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    ASSERT_EQ(kOk, Cgi("act=add&name=Clips&path=" + Url(video)));
    expect_on_tv("Tunes", music, "add");
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));

    /* a media server that accepts connections and never answers */
    int hung = daemon_pid();
    ASSERT_GT(hung, 0);
    ASSERT_EQ(0, kill(hung, SIGSTOP));

    /* the removal's session has one budget: a concurrent change still gets
       the settings lock in time */
    std::string removed, renamed;
    std::thread remover([&] { removed = Cgi("act=remove&name=Tunes"); });
    usleep(500 * 1000);
    renamed = Cgi("act=set&server_name=" + Url("After the hang"));
    remover.join();
    EXPECT_EQ(kOk, removed);
    EXPECT_EQ(kOk, renamed);

    /* the supervisor replaces the hung daemon; the removal kept for later
       is carried out once the new one runs */
    expect_gone("Tunes", music, "remove (web interface hung)");
    EXPECT_TRUE(Tv_Has("Clips", "Music", 60).ok);
    EXPECT_TRUE(Tv_Name("After the hang").ok);
    EXPECT_TRUE(Wait_Until([] { return !File_Exists(KELVARA_MT_PENDING); }, 30));
}

/* The daemon runs with rights of its own: a link in a share to a private
 * file outside it is not imported (nor served), and files that are no
 * media are not imported at all. */
TEST_F(TvFolders, DaemonReadsOnlyWhatItMay)
{
    std::string secret_dir = At("/private");
    make_audio(secret_dir + "/secret.mp3");
    chmod(secret_dir.c_str(), 0700);
    ASSERT_EQ(0, symlink((secret_dir + "/secret.mp3").c_str(), (music + "/leak.mp3").c_str()));
    Write_File(music + "/notes.txt", "not media");
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    expect_on_tv("Tunes", music, "add");
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    std::string status = Read_File("/proc/" + std::to_string(daemon_pid()) + "/status");
    size_t uid = status.find("\nUid:\t");
    ASSERT_NE(std::string::npos, uid);
    EXPECT_NE("0", status.substr(uid + 6, status.find('\t', uid + 6) - uid - 6)) << "runs as root";

    /* what it holds once the scan is done: the two songs, no more */
    const std::string counts = "{ \"name\": \"Tunes\", \"found\": 1, \"audio\": 2, \"video\": 0, \"photo\": 0 }";
    std::string reply;
    for (int i = 0; i < 40 && (reply = Cgi("act=item_count&name=Tunes")).find(counts) == std::string::npos; i++)
        usleep(500 * 1000);
    EXPECT_NE(std::string::npos, reply.find(counts)) << reply;
    sleep(2); /* and nothing more comes */
    EXPECT_NE(std::string::npos, Cgi("act=item_count&name=Tunes").find(counts));
    EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(music), "leak.mp3", 5).ok);
    EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(music), "notes.txt", 5).ok);
    EXPECT_TRUE(Tv_Has(Tv_Fs_Path(music), "one.mp3", 5).ok);
}

/* A removal kept for later never takes along a folder added meanwhile
 * inside it, and the daemon starts afterwards. */
TEST_F(TvFolders, PendingRemovalSparesAFolderAddedInsideIt)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    expect_on_tv("Tunes", music, "add");
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    int hung = daemon_pid();
    ASSERT_EQ(0, kill(hung, SIGSTOP)); /* its web interface does not answer */
    ASSERT_EQ(kOk, Cgi("act=remove&name=Tunes"));
    EXPECT_TRUE(File_Exists(KELVARA_MT_PENDING));
    ASSERT_EQ(kOk, Cgi("act=add&name=Album&path=" + Url(music + "/Album")));
    /* the pending removal is carried out after the next start */
    EXPECT_TRUE(Wait_Until([] { return !File_Exists(KELVARA_MT_PENDING); }, 60));
    EXPECT_TRUE(Tv_Has("Album", "Music", 60).ok);
    EXPECT_TRUE(Tv_Lacks("", "Tunes").ok);
    ASSERT_EQ("{ \"success\": true, \"started\": false, \"state\": \"running\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    EXPECT_TRUE(Tv_Has("Album", "Music", 60).ok);
    EXPECT_FALSE(File_Exists(KELVARA_MT_DATABASE ".broken"));
}

TEST_F(TvFolders, NamesAndPathsReachTheTvByteForByte)
{
    struct {
        const char *name;
        const char *dir;          /* below /volume1 */
        const char *shown = NULL; /* when the server cannot show it as it is */
    } cases[] = {
        {"Serien \\ Ü", "Serien \\ Ü"},
        {"Tom & \"Jerry\" 'n' <3", "A&B \"q\" 'r' <x> \\ é"},
        {"Tab\there", "Tab\tdir"},
        {"a\\b", "a\\b"},
        /* no title can end in '\': the last one is shown full-width */
        {"Ends in \\", "ends", "Ends in \uFF3C"},
        /* beyond U+FFFF, in names and in paths */
        {"Party \U0001F600", "Dir \U0001F600 \U0001D11E"},
    };
    std::string shares = "Volume=" + At("/volume1") + "\n";
    for (const auto &c : cases) make_audio(At("/volume1/") + c.dir + "/song.mp3");
    Write_Nas_Conf("kv0", shares);
    for (const auto &c : cases)
        ASSERT_EQ(kOk, Cgi("act=add&name=" + Url(c.name) + "&path=" + Url(At("/volume1/") + c.dir))) << c.name;
    for (const auto &c : cases) expect_on_tv(c.shown ? c.shown : c.name, At("/volume1/") + c.dir, c.name);

    /* the page's item counts find them as typed */
    const std::string counted =
        "{ \"name\": \"Party \U0001F600\", \"found\": 1, \"audio\": 1, \"video\": 0, \"photo\": 0 }, "
        "{ \"name\": \"Ends in \\\\\", \"found\": 1, \"audio\": 1, \"video\": 0, \"photo\": 0 }";
    std::string reply;
    for (int i = 0;
         i < 40 &&
         (reply = Cgi("act=item_count&name=" + Url("Party \U0001F600/Ends in \\"))).find(counted) == std::string::npos;
         i++)
        usleep(500 * 1000);
    EXPECT_NE(std::string::npos, reply.find(counted)) << reply;

    const std::string server = "Den & Küche \"<1>\" \\ 'x' \U0001F3A7";
    ASSERT_EQ(kOk, Cgi("act=set&server_name=" + Url(server)));
    tv_view v = Tv_Name(server);
    EXPECT_TRUE(v.ok) << v.name;
    report("set", v);
}

/* The daemon's pids seen from now on (sampled every 100 ms for ms). */
std::set<int> daemon_pids_during(int ms)
{
    std::set<int> seen;
    for (int waited = 0; waited < ms; waited += 100) {
        int pid = daemon_pid();
        if (pid > 0 && kill(pid, 0) == 0) seen.insert(pid);
        usleep(100 * 1000);
    }
    return seen;
}

TEST_F(TvFolders, RemoveAndAddAtOnceLeaveTheServerRunning)
{
    /* a folder removed and, right after the reply, one added whose
       container takes the removed one's place in the library: the daemon
       must not trip over what it kept of the removed folder */
    std::string photos = At("/volume1/Photos");
    make_audio(photos + "/Holiday/four.mp3");
    Write_Nas_Conf("kv0", "Music=" + music + "\nVideo=" + video + "\nPhotos=" + photos + "\n");
    ASSERT_EQ(kOk, Cgi("act=add&name=Media&path=" + Url(video)));
    ASSERT_EQ(kOk, Cgi("act=add&name=Music&path=" + Url(music)));
    ASSERT_TRUE(Tv_Has("Media", "Music", 60).ok);
    ASSERT_EQ(kOk, Cgi("act=remove&name=Media"));
    ASSERT_EQ(kOk, Cgi("act=add&name=Pictures&path=" + Url(photos + "/Holiday")));
    ASSERT_TRUE(Tv_Has("Pictures", "Music", 60).ok);
    ASSERT_EQ(kOk, Cgi("act=remove&name=Pictures"));
    ASSERT_EQ(kOk, Cgi("act=add&name=Media&path=" + Url(video)));

    tv_view v = Tv_Has("Media", "Music", 60);
    EXPECT_TRUE(v.ok);
    report("add right after a remove", v);
    EXPECT_TRUE(Tv_Lacks("", "Pictures").ok);
    EXPECT_EQ(MT_STATE_RUNNING, Get_Mediatomb_State(NULL, 0));
    /* without the library rebuilt (the last defence), and the daemon
       started once for the add */
    EXPECT_FALSE(File_Exists(KELVARA_MT_DATABASE ".broken"));
    /* and it stays up: one daemon for the next seconds */
    EXPECT_EQ(1u, daemon_pids_during(3000).size());
}

TEST_F(TvFolders, OneStartPerChange)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    ASSERT_TRUE(Wait_Until([] { return Get_Mediatomb_State(NULL, 0) == MT_STATE_RUNNING; }, 30));
    struct {
        const char *query;
        size_t starts; /* daemons seen after the reply */
    } acts[] = {
        {"act=edit&name=Tunes&new_name=Songs&path=", 1},
        {"act=set&server_name=Renamed", 1},
    };
    for (const auto &a : acts) {
        int before = daemon_pid();
        std::string query = a.query;
        if (query.find("path=") != std::string::npos) query += Url(music);
        ASSERT_EQ(kOk, Cgi(query)) << query;
        std::set<int> seen = daemon_pids_during(3000);
        seen.erase(before);
        EXPECT_EQ(a.starts, seen.size()) << query;
    }
    /* a rescan of a stopped server starts it once, and does not restart it */
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    ASSERT_EQ("{ \"success\": true, \"started\": true, \"state\": \"running\", \"state_detail\": \"\" }\n",
              Cgi("act=scan"));
    int first = daemon_pid();
    std::set<int> seen = daemon_pids_during(3000);
    EXPECT_EQ(std::set<int>{first}, seen);
    EXPECT_TRUE(Tv_Has("Songs", "Music", 60).ok);
}

/* A removal alone leaves the daemon running: it drops the folder through
 * its web interface.  The daemon still watches the folder until its next
 * start, so a file arriving there has it restarted, and the folder stays
 * off the TV. */
TEST_F(TvFolders, ARemovalRestartsNothing)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    ASSERT_EQ(kOk, Cgi("act=add&name=Clips&path=" + Url(video)));
    ASSERT_TRUE(Tv_Has("Clips", "Music", 60).ok);
    ASSERT_TRUE(Tv_Has("Tunes", "Music", 60).ok);
    /* (files changed just before would have it restarted all the same) */
    struct stat st;
    ASSERT_EQ(0, stat((video + "/three.mp3").c_str(), &st));
    ASSERT_TRUE(Wait_Until([&] { return time(NULL) > st.st_ctime + DROPS_MARGIN_S; }, 30));
    int pid = daemon_pid();
    ASSERT_EQ(kOk, Cgi("act=remove&name=Clips"));
    expect_gone("Clips", video, "remove (no restart)");
    EXPECT_EQ(std::set<int>{pid}, daemon_pids_during(3000));
    EXPECT_EQ(MT_STATE_RUNNING, Get_Mediatomb_State(NULL, 0));
    EXPECT_TRUE(Tv_Has("Tunes", "Music").ok);

    make_audio(video + "/late.mp3");
    ASSERT_TRUE(Wait_Until([&] { return daemon_pid() > 0 && daemon_pid() != pid; }, 30));
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_TRUE(Tv_Has("Tunes", "Music", 60).ok);
    EXPECT_TRUE(Tv_Lacks("", "Clips").ok);
    EXPECT_TRUE(Tv_Lacks(Tv_Fs_Path(parent_of(video)), base_of(video)).ok);
    EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_LOG).find("taken off the running daemon: not restarted"));
}

TEST_F(TvFolders, StatusFollowsTheDaemon)
{
    ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&path=" + Url(music)));
    ASSERT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_TRUE(Tv_Name("Folders").ok);

    /* the daemon dies; its supervisor waits a moment before starting it
       again, and meanwhile the server does not count as running */
    int pid = daemon_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    bool seen_stopped = false;
    for (int i = 0; i < 200 && !seen_stopped; i++) {
        seen_stopped = Get_Upnp_Server_Status() == UPNP_SERVER_STOPPED;
        usleep(10 * 1000);
    }
    EXPECT_TRUE(seen_stopped);
    EXPECT_TRUE(Wait_Status(UPNP_SERVER_RUNNING, 30));
    EXPECT_NE(pid, daemon_pid());
    EXPECT_TRUE(Tv_Has("Tunes", "Music", 60).ok);
}

} // namespace
