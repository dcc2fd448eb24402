/* What a TV gets of the files owners keep: covers on the songs, thumbnails
 * of the videos, subtitles, playlists, photos from phones, and converted
 * streams it can open.  A small library made with ffmpeg and ImageMagick,
 * served by the real media server, seen by a standard UPnP control point
 * and fetched as a TV fetches. */
#include "daemon.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kOk[] = "{ \"success\": true }\n";
const std::vector<std::string> kPath = {"PATH=/usr/bin:/bin"};

void run(const char *program, const std::vector<std::string> &args)
{
    run_result r = Run_Program(program, args, kPath);
    ASSERT_EQ(0, r.status) << program << " " << args.back() << ": " << r.err;
}

void make_dir(const std::string &file)
{
    run("/bin/mkdir", {"-p", file.substr(0, file.rfind('/'))});
}

/* A one-colour picture ("blue", "0xff0000"...). */
void make_picture(const std::string &file, const std::string &colour, const std::string &size = "64x64")
{
    make_dir(file);
    run("/usr/bin/ffmpeg",
        {"-loglevel", "quiet", "-f", "lavfi", "-i", "color=c=" + colour + ":s=" + size, "-frames:v", "1", "-y", file});
}

/* A one-second tone with these tags, and the picture cover embedded when
 * one is given. */
void make_track(const std::string &file, const std::string &title, const std::string &album,
                const std::string &cover = "")
{
    make_dir(file);
    std::vector<std::string> args = {"-loglevel", "quiet", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    if (!cover.empty())
        args.insert(args.end(), {"-i", cover, "-map", "0", "-map", "1", "-disposition:v", "attached_pic"});
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".m4a") == 0)
        args.insert(args.end(), {"-c:a", "aac", "-c:v", "mjpeg"});
    else if (!cover.empty()) args.insert(args.end(), {"-c:v", "mjpeg", "-id3v2_version", "3"});
    args.insert(args.end(), {"-metadata", "title=" + title, "-metadata", "album=" + album, "-metadata",
                             "artist=Colours", "-y", file});
    run("/usr/bin/ffmpeg", args);
}

void make_video(const std::string &file, const std::string &size)
{
    make_dir(file);
    run("/usr/bin/ffmpeg", {"-loglevel", "quiet", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10", "-t", "2",
                            "-pix_fmt", "yuv420p", "-y", file});
}

/* One item of a DIDL-Lite document. */
struct didl_item {
    std::string title, upnp_class;
    std::vector<std::string> art;                        /* albumArtURI, in order */
    std::vector<std::map<std::string, std::string>> res; /* each res: its attributes, "url" */
    std::string caption;                                 /* sec:CaptionInfoEx */
};

std::string unescape(std::string s)
{
    static const std::pair<const char *, const char *> k[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &e : k)
        for (size_t at = 0; (at = s.find(e.first, at)) != std::string::npos; at++)
            s.replace(at, strlen(e.first), e.second);
    return s;
}

/* The text between the first open (from at) and close after it. */
std::string between(const std::string &text, const std::string &open, const std::string &close, size_t at = 0)
{
    size_t from = text.find(open, at);
    if (from == std::string::npos) return "";
    from += open.size();
    size_t to = text.find(close, from);
    return to == std::string::npos ? "" : text.substr(from, to - from);
}

/* Each element named tag in text: its attributes (as written) and its text. */
std::vector<std::pair<std::string, std::string>> elements(const std::string &text, const std::string &tag)
{
    std::vector<std::pair<std::string, std::string>> out;
    const std::string open = "<" + tag, close = "</" + tag + ">";
    for (size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
        size_t after = at + open.size();
        if (after >= text.size() || (text[after] != ' ' && text[after] != '>')) {
            at = after;
            continue;
        }
        size_t gt = text.find('>', after), end = text.find(close, after);
        if (gt == std::string::npos || end == std::string::npos || end < gt) break;
        out.emplace_back(text.substr(after, gt - after), text.substr(gt + 1, end - gt - 1));
        at = end + close.size();
    }
    return out;
}

std::vector<didl_item> parse_didl(const std::string &didl)
{
    std::vector<didl_item> items;
    for (const auto &element : elements(didl, "item")) {
        const std::string &text = element.second;
        didl_item it;
        it.title = unescape(between(text, "<dc:title>", "</dc:title>"));
        it.upnp_class = between(text, "<upnp:class>", "</upnp:class>");
        for (const auto &c : elements(text, "sec:CaptionInfoEx")) it.caption = unescape(c.second);
        for (const auto &a : elements(text, "upnp:albumArtURI")) it.art.push_back(unescape(a.second));
        for (const auto &r : elements(text, "res")) {
            std::map<std::string, std::string> attrs = {{"url", unescape(r.second)}};
            const std::string &list = r.first;
            for (size_t at = 0; (at = list.find("=\"", at)) != std::string::npos;) {
                size_t name = list.rfind(' ', at);
                size_t end = list.find('"', at + 2);
                if (name == std::string::npos || end == std::string::npos) break;
                attrs[list.substr(name + 1, at - name - 1)] = unescape(list.substr(at + 2, end - at - 2));
                at = end + 1;
            }
            it.res.push_back(attrs);
        }
        items.push_back(it);
    }
    return items;
}

/* The items under path, once one is titled title. */
std::vector<didl_item> items_at(const std::string &path, const std::string &title, int seconds = 60)
{
    tv_view v = Tv_Didl(path, title, seconds);
    EXPECT_TRUE(v.ok) << path << " lacks " << title;
    return parse_didl(v.didl);
}

const didl_item *named(const std::vector<didl_item> &items, const std::string &title)
{
    for (const didl_item &it : items)
        if (it.title == title) return &it;
    return NULL;
}

/* A GET as a TV sends it: the status, the headers and the body. */
struct fetched {
    int status = 0;
    std::string headers, body;
};

fetched fetch(const std::string &url, const std::vector<std::string> &headers = {})
{
    std::vector<std::string> args = {"-s", "--max-time", "30", "-D", "-"};
    for (const std::string &h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(url);
    run_result r = Run_Program("/usr/bin/curl", args, kPath);
    fetched f;
    size_t end = r.out.find("\r\n\r\n");
    if (end == std::string::npos) return f;
    f.headers = r.out.substr(0, end);
    f.body = r.out.substr(end + 4);
    sscanf(f.headers.c_str(), "HTTP/%*s %d", &f.status);
    return f;
}

/* The picture at url, fetched as TVs fetch pictures (a plain GET; a
 * converted stream refuses a range), into a file. */
std::string picture_at(const std::string &url)
{
    const std::string file = At("/fetched.img");
    unlink(file.c_str());
    run_result r = Run_Program("/usr/bin/curl", {"-sf", "--max-time", "30", "-o", file, url}, kPath);
    return r.status == 0 ? file : "";
}

/* The mean colour of the picture at url, as "r,g,b" rounded to 0 or 255
 * each ("" when it is no picture). */
std::string colour_of(const std::string &url)
{
    std::string file = picture_at(url);
    if (file.empty()) return "";
    run_result r = Run_Program("/usr/bin/ffmpeg",
                               {"-loglevel", "quiet", "-i", file, "-vf", "scale=1:1", "-frames:v", "1", "-f",
                                "rawvideo", "-pix_fmt", "rgb24", "-"},
                               kPath);
    if (r.status != 0 || r.out.size() != 3) return "";
    std::string out;
    for (unsigned char c : r.out) out += std::string(out.empty() ? "" : ",") + (c > 127 ? "255" : "0");
    return out;
}

/* The width and height of the picture at url ("" when none). */
std::string size_of(const std::string &url)
{
    std::string file = picture_at(url);
    if (file.empty()) return "";
    run_result r = Run_Program("/usr/bin/ffprobe",
                               {"-loglevel", "quiet", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                "-of", "csv=p=0:s=x", file},
                               kPath);
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return r.status == 0 ? s : "";
}

const char kBlue[] = "0,0,255", kRed[] = "255,0,0", kGreen[] = "0,255,0";

class TvMedia : public ::testing::Test {
protected:
    std::string tunes, clips;
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
        Reset_Root();
        Install_Control();
        Install_Templates();
        tunes = At("/volume1/Music/Tunes");
        clips = At("/volume1/Media/Clips");
        /* four albums, each with its cover another way: a folder.jpg, one
           embedded in the mp3s, a cover.jpg, one embedded in the m4a; two
           of their songs share the first letter */
        make_picture(tunes + "/Blue/folder.jpg", "blue");
        make_track(tunes + "/Blue/sky.mp3", "Blue Sky", "Blue");
        make_track(tunes + "/Blue/deep.mp3", "Deep Blue", "Blue");
        make_picture(At("/pictures/red.jpg"), "red");
        make_track(tunes + "/Red/bright.mp3", "Bright Red", "Red", At("/pictures/red.jpg"));
        make_picture(tunes + "/Green/cover.jpg", "lime");
        make_track(tunes + "/Green/leaf.mp3", "Green Leaf", "Green");
        make_picture(At("/pictures/yellow.jpg"), "yellow");
        make_track(tunes + "/Yellow/sun.m4a", "Yellow Sun", "Yellow", At("/pictures/yellow.jpg"));
        Write_File(tunes + "/Lists/Mix.m3u", "#EXTM3U\n#EXTINF:1,Deep Blue\n../Blue/deep.mp3\n"
                                             "http://radio.example/stream\n../Red/bright.mp3\n../Blue/deep.mp3\n"
                                             "../Gone/missing.mp3\n" +
                                                 tunes + "/Green/leaf.mp3\n");
        Write_File(tunes + "/Lists/Party.pls", "[playlist]\nFile2=../Red/bright.mp3\nFile1=../Yellow/sun.m4a\n"
                                               "Title1=Sun\nNumberOfEntries=2\n");
        make_video(clips + "/movie.mp4", "320x240");
        Write_File(clips + "/movie.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        make_video(clips + "/other.mp4", "320x240");
        make_video(clips + "/upright.mp4", "240x320");
        make_picture(clips + "/big.jpg", "blue", "3000x2000");
        make_picture(clips + "/small.png", "red");
        make_picture(At("/pictures/phone.png"), "lime", "400x300");
        run("/usr/bin/convert", {At("/pictures/phone.png"), "heic:" + clips + "/phone.heic"});
        run("/usr/bin/convert", {At("/pictures/phone.png"), "webp:" + clips + "/shot.webp"});
        Write_Nas_Conf("kv0", "Music=" + At("/volume1/Music") + "\nMedia=" + At("/volume1/Media") + "\n");
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Media\n");
        ASSERT_EQ(kOk, Cgi("act=add&name=Tunes&media=audio&path=" + Url(tunes)));
        ASSERT_EQ(kOk, Cgi("act=add&name=Clips&path=" + Url(clips)));
    }
    void TearDown() override { Stop_Mediatomb(10000); }
};

/* A folder of one kind shows that kind's branches right away; covers are
 * no photos; playlists are playlists, in their folder, each entry once, in
 * their order, and no songs. */
TEST_F(TvMedia, MusicOneSelectionNearerPlaylistsAsPlaylists)
{
    tv_view top = Tv_Has("Tunes", "Artists", 60);
    EXPECT_TRUE(top.ok);
    EXPECT_EQ((std::vector<std::string>{"Albums", "All songs", "Artists", "Folders", "Genres", "Playlists"}),
              Tv_Has("Tunes", "Playlists", 60).titles);
    EXPECT_EQ((std::vector<std::string>{"Mix", "Party"}), Tv_Has("Tunes/Playlists", "Party", 60).titles);
    std::vector<didl_item> mix = items_at("Tunes/Playlists/Mix", "leaf");
    std::vector<std::string> titles;
    for (const didl_item &it : mix) titles.push_back(it.title);
    /* (titled as the playlist has them, else by the file's name) */
    EXPECT_EQ((std::vector<std::string>{"Deep Blue", "bright", "leaf"}), titles);
    for (const didl_item &it : mix) EXPECT_EQ("object.item.audioItem.musicTrack", it.upnp_class) << it.title;
    EXPECT_EQ((std::vector<std::string>{"Sun", "bright"}), Tv_Has("Tunes/Playlists/Party", "bright").titles);
    /* no playlist is a song, no cover a photo, no song listed twice (one a
       playlist has is taken in early) */
    EXPECT_EQ((std::vector<std::string>{"deep", "sky"}), Tv_Has("Tunes/Folders/Blue", "sky").titles);
    EXPECT_EQ((std::vector<std::string>{"Blue Sky", "Bright Red"}), Tv_Has("Tunes/All songs/B", "Bright Red").titles);
    EXPECT_EQ(std::vector<std::string>{"Yellow Sun"}, Tv_Has("Tunes/All songs/Y", "Yellow Sun").titles);
    EXPECT_TRUE(Tv_Lacks("Tunes/Folders", "Lists").ok);
    EXPECT_EQ((std::vector<std::string>{"Photos", "Videos"}), Tv_Has("Clips", "Photos", 60).titles);
    /* a playlist changed is read anew, and one taken away goes */
    Write_File(tunes + "/Lists/Mix.m3u", "../Yellow/sun.m4a\n");
    EXPECT_EQ(std::vector<std::string>{"sun"}, Tv_Lacks("Tunes/Playlists/Mix", "Deep Blue", 60).titles);
    ASSERT_EQ(0, unlink((tunes + "/Lists/Party.pls").c_str()));
    EXPECT_EQ(std::vector<std::string>{"Mix"}, Tv_Lacks("Tunes/Playlists", "Party", 60).titles);
    /* the log tells of the entry that is not there, and not of a feature
       that is off (the daemon warns of it at every start) */
    std::string log = Read_File(KELVARA_APP_DIR "/var/mediatomb.log");
    EXPECT_NE(std::string::npos, log.find("Gone/missing.mp3"));
    EXPECT_NE(std::string::npos, log.find("Configuration check succeeded"));
    EXPECT_EQ(std::string::npos, log.find("YouTube"));
    EXPECT_EQ(std::string::npos, log.find("service terms"));
}

/* Each song carries its own album's cover first, in every branch it is
 * listed in, whether the cover is a folder.jpg, a cover.jpg or embedded in
 * the mp3. */
TEST_F(TvMedia, EachSongShowsItsOwnCover)
{
    const std::map<std::string, std::string> cover = {
        {"Blue Sky", kBlue}, {"Deep Blue", kBlue}, {"Bright Red", kRed}, {"Green Leaf", kGreen}, {"leaf", kGreen}};
    const std::vector<std::pair<std::string, std::string>> branches = {
        {"Tunes/Albums/B/Blue", "Deep Blue"},         {"Tunes/Albums/R/Red", "Bright Red"},
        {"Tunes/Albums/G/Green", "Green Leaf"},       {"Tunes/Folders/Green", "leaf"},
        {"Tunes/All songs/B", "Bright Red"},          {"Tunes/Artists/C/Colours/Red", "Bright Red"},
        {"Tunes/Genres/Unknown genre/D", "Deep Blue"}};
    std::map<std::string, int> right;
    for (const auto &b : branches) {
        for (const didl_item &it : items_at(b.first, b.second)) {
            ASSERT_TRUE(cover.count(it.title)) << it.title;
            ASSERT_FALSE(it.art.empty()) << b.first << ": " << it.title << " has no cover";
            std::string first = colour_of(it.art[0]);
            EXPECT_EQ(cover.at(it.title), first) << b.first << ": " << it.title;
            right[it.title] += first == cover.at(it.title);
        }
    }
    EXPECT_EQ(cover.size(), right.size());
    /* (what the daemon cannot do: the cover in an m4a, which it reads only
       with a file-type reader that is off when it takes known types only;
       a folder.jpg served as "jpg") */
    std::vector<didl_item> yellow = items_at("Tunes/Albums/Y/Yellow", "Yellow Sun");
    std::vector<didl_item> blue = items_at("Tunes/Albums/B/Blue", "Deep Blue");
    std::string type;
    if (!blue.empty() && !blue[0].art.empty()) {
        fetched f = fetch(blue[0].art[0]);
        size_t at = f.headers.find("CONTENT-TYPE: ");
        if (at != std::string::npos) type = f.headers.substr(at + 14, f.headers.find("\r", at) - at - 14);
    }
    printf("[ measure ] m4a with an embedded cover: %zu art links; a folder.jpg's first link served as \"%s\"\n",
           yellow.empty() ? 0 : yellow[0].art.size(), type.c_str());
}

/* The albums of the list at path: class and cover links of each, by title. */
std::map<std::string, didl_item> albums_at(const std::string &path, const std::string &title)
{
    std::map<std::string, didl_item> out;
    tv_view v = Tv_Didl(path, title, 60);
    EXPECT_TRUE(v.ok) << path << " lacks " << title;
    for (const auto &element : elements(v.didl, "container")) {
        didl_item it;
        it.title = unescape(between(element.second, "<dc:title>", "</dc:title>"));
        it.upnp_class = between(element.second, "<upnp:class>", "</upnp:class>");
        for (const auto &a : elements(element.second, "upnp:albumArtURI")) it.art.push_back(unescape(a.second));
        out[it.title] = it;
    }
    return out;
}

/* An album with no cover at all is listed as a plain list after a start
 * (the daemon would load all its songs for each listing); one with a
 * cover stays an album with it; a cover put in later shows at once, and
 * makes it an album again at the next start. */
TEST_F(TvMedia, AnAlbumWithoutCoverIsAPlainList)
{
    const char kAlbum[] = "object.container.album.musicAlbum";
    ASSERT_TRUE(Tv_Has("Tunes/Albums/Y", "Yellow", 60).ok);
    ASSERT_EQ(kOk, Cgi("act=set&server_name=Covers"));
    ASSERT_TRUE(Tv_Name("Covers", 60).ok);
    std::map<std::string, didl_item> r = albums_at("Tunes/Albums/R", "Red"), y = albums_at("Tunes/Albums/Y", "Yellow");
    EXPECT_EQ(kAlbum, r["Red"].upnp_class);
    ASSERT_FALSE(r["Red"].art.empty());
    EXPECT_EQ(kRed, colour_of(r["Red"].art[0]));
    EXPECT_EQ("object.container", y["Yellow"].upnp_class);
    EXPECT_TRUE(y["Yellow"].art.empty());
    EXPECT_EQ(kAlbum, albums_at("Tunes/Albums/B", "Blue")["Blue"].upnp_class);

    make_picture(tunes + "/Yellow/cover.jpg", "lime");
    EXPECT_TRUE(Wait_Until([] { return !albums_at("Tunes/Albums/Y", "Yellow")["Yellow"].art.empty(); }, 60));
    ASSERT_EQ(kOk, Cgi("act=set&server_name=Covers again"));
    ASSERT_TRUE(Tv_Name("Covers again", 60).ok);
    y = albums_at("Tunes/Albums/Y", "Yellow");
    EXPECT_EQ(kAlbum, y["Yellow"].upnp_class);
    ASSERT_FALSE(y["Yellow"].art.empty());
    EXPECT_EQ(kGreen, colour_of(y["Yellow"].art[0]));
}

/* Videos have a thumbnail a TV can show (JPEG_TN, of the size it says);
 * a video with a subtitle file beside it offers it as Samsung's TVs ask. */
TEST_F(TvMedia, ThumbnailsAndSubtitles)
{
    std::vector<didl_item> videos = items_at("Clips/Videos/Folders", "upright");
    auto thumbnail = [&](const char *name) {
        const didl_item *it = named(videos, name);
        std::map<std::string, std::string> found;
        for (const auto &r : it ? it->res : std::vector<std::map<std::string, std::string>>{})
            if (r.at("protocolInfo").find(":image/jpeg:") != std::string::npos) found = r;
        return found;
    };
    for (const char *name : {"movie", "other"}) {
        std::map<std::string, std::string> thumb = thumbnail(name);
        ASSERT_FALSE(thumb.empty()) << name;
        EXPECT_NE(std::string::npos, thumb["protocolInfo"].find("DLNA.ORG_PN=JPEG_TN")) << name;
        EXPECT_EQ("160x120", thumb["resolution"]) << name;
        EXPECT_EQ("160x120", size_of(thumb["url"])) << name;
    }
    /* (the daemon sizes an upright video's thumbnail as if it lay on its
       side: the attribute is wrong, and so the profile) */
    std::map<std::string, std::string> upright = thumbnail("upright");
    ASSERT_FALSE(upright.empty());
    printf("[ measure ] upright video's thumbnail: said %s, is %s\n", upright["resolution"].c_str(),
           size_of(upright["url"]).c_str());

    const didl_item *movie = named(videos, "movie");
    ASSERT_TRUE(movie && !movie->caption.empty());
    fetched sub = fetch(movie->caption);
    EXPECT_EQ(200, sub.status);
    EXPECT_NE(std::string::npos, sub.body.find("Hello"));
    /* as Samsung's TVs find it: in the video's answer, only where there is one */
    EXPECT_NE(std::string::npos, fetch(movie->res[0].at("url")).headers.find("CaptionInfo.sec: "));
    const didl_item *other = named(videos, "other");
    ASSERT_TRUE(other);
    EXPECT_EQ(std::string::npos, fetch(other->res[0].at("url")).headers.find("CaptionInfo.sec: "));
    printf("[ measure ] a video without subtitles listed with one: %s, which answers %d\n",
           other->caption.empty() ? "no" : "yes", other->caption.empty() ? 0 : fetch(other->caption).status);
    /* thumbnails are kept, and go with their videos: one changed (another
       film of the same name) shows its own after a restart */
    const std::string cached = std::string(KELVARA_MT_THUMBNAILS) + clips + "/movie.mp4-thumb.jpg";
    const std::string gone = std::string(KELVARA_MT_THUMBNAILS) + clips + "/other.mp4-thumb.jpg";
    ASSERT_TRUE(File_Exists(cached));
    ASSERT_TRUE(File_Exists(gone));
    ASSERT_EQ(0, Stop_Mediatomb(10000));
    struct stat before;
    ASSERT_EQ(0, stat(cached.c_str(), &before));
    make_video(clips + "/movie.mp4", "320x180");
    struct timespec later[2] = {{before.st_mtime + 5, 0}, {before.st_mtime + 5, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (clips + "/movie.mp4").c_str(), later, 0));
    ASSERT_EQ(0, unlink((clips + "/other.mp4").c_str()));
    ASSERT_NE(std::string::npos, Cgi("act=scan").find("\"started\": true"));
    EXPECT_FALSE(File_Exists(gone));
    std::vector<didl_item> now = items_at("Clips/Videos/Folders", "movie");
    std::map<std::string, std::string> fresh;
    if (const didl_item *it = named(now, "movie"))
        for (const auto &r : it->res)
            if (r.at("protocolInfo").find(":image/jpeg:") != std::string::npos) fresh = r;
    EXPECT_EQ("160x90", size_of(fresh["url"]));
}

/* Photos from phones reach the TV as JPEG (copies the app keeps: a TV may
 * ask for a range of them), and nothing else of theirs; with photo
 * conversion off they are left out, and the owner is told why.  A TV that
 * plays the original gets it first, a large photo is offered scaled after
 * it. */
TEST_F(TvMedia, PhotosFromPhonesAndConvertedStreams)
{
    make_dir(clips + "/#recycle/x");
    run("/usr/bin/convert", {At("/pictures/phone.png"), "heic:" + clips + "/#recycle/binned.heic"});
    ASSERT_EQ(kOk, Cgi("act=set_transcode&transcode=2&bind_interface=lan1"));
    std::vector<didl_item> photos;
    EXPECT_TRUE(Wait_Until(
        [&] {
            photos = items_at("Clips/Photos/Folders", "big", 5);
            return named(photos, "phone") && named(photos, "shot");
        },
        120));
    for (const char *name : {"phone", "shot"}) {
        const didl_item *it = named(photos, name);
        ASSERT_TRUE(it) << name;
        ASSERT_FALSE(it->res.empty());
        EXPECT_NE(std::string::npos, it->res[0].at("protocolInfo").find(":image/jpeg:")) << name;
        EXPECT_EQ("400x300", it->res[0].count("resolution") ? it->res[0].at("resolution") : "") << name;
        EXPECT_EQ(kGreen, colour_of(it->res[0].at("url"))) << name;
        fetched part = fetch(it->res[0].at("url"), {"Range: bytes=0-"});
        EXPECT_TRUE(part.status == 200 || part.status == 206) << name << ": " << part.status;
        for (const auto &r : it->res) {
            EXPECT_EQ(std::string::npos, r.at("protocolInfo").find("heic")) << name;
            EXPECT_EQ(std::string::npos, r.at("protocolInfo").find("webp")) << name;
        }
    }
    EXPECT_EQ("{ \"success\": true, \"reason\": \"on_tv\", \"folder\": \"Clips\", \"kind\": \"Photos\", "
              "\"place\": \"Photos\" }\n",
              Cgi("act=explain&path=" + Url(clips + "/phone.heic")));
    /* (what lies in a recycle bin is no photo of the owner's: no copy) */
    EXPECT_TRUE(File_Exists(KELVARA_MT_COPIES + clips + "/phone.heic.jpg"));
    EXPECT_FALSE(File_Exists(KELVARA_MT_COPIES + clips + "/#recycle/binned.heic.jpg"));
    /* a converted stream (a large photo scaled) refuses the range TVs ask
       first: the daemon's HTTP server cannot give part of what has no length */
    const didl_item *big = named(photos, "big");
    ASSERT_TRUE(big);
    ASSERT_GE(big->res.size(), 2u);
    EXPECT_EQ("3000x2000", size_of(big->res[0].at("url")));
    std::string scaled;
    for (const auto &r : big->res)
        if (size_of(r.at("url")) == "1620x1080") scaled = r.at("url");
    EXPECT_FALSE(scaled.empty());
    printf("[ measure ] a photo scaled as it is sent, asked as a TV that starts with a range: %d\n",
           fetch(scaled, {"Range: bytes=0-"}).status);
    /* a photo gone: so is its copy, and its place on TVs */
    ASSERT_EQ(0, unlink((clips + "/shot.webp").c_str()));
    EXPECT_TRUE(Tv_Lacks("Clips/Photos/Folders", "shot", 120).ok);
    EXPECT_FALSE(File_Exists(KELVARA_MT_COPIES + clips + "/#recycle/binned.heic.jpg")); /* (a whole round later) */

    ASSERT_EQ(kOk, Cgi("act=set_transcode&transcode=0&bind_interface=lan1"));
    EXPECT_TRUE(Tv_Lacks("Clips/Photos/Folders", "phone", 90).ok);
    EXPECT_TRUE(Wait_Until([] { return !File_Exists(KELVARA_MT_COPIES); }, 60));
    EXPECT_EQ("{ \"success\": true, \"reason\": \"convert\", \"folder\": \"Clips\", \"extension\": \"heic\", "
              "\"kind\": \"Photos\" }\n",
              Cgi("act=explain&path=" + Url(clips + "/phone.heic")));
}

/* The answers a TV gets to the HTTP it sends: the media itself, with its
 * type, and, measured, what the daemon's HTTP server does with the DLNA
 * headers TVs send. */
TEST_F(TvMedia, HttpAsTvsAskIt)
{
    std::vector<didl_item> songs = items_at("Tunes/Albums/B/Blue", "Deep Blue");
    ASSERT_FALSE(songs.empty());
    const std::string song = songs[0].res[0].at("url");
    fetched plain = fetch(song, {"getcontentFeatures.dlna.org: 1", "transferMode.dlna.org: Streaming"});
    EXPECT_EQ(200, plain.status);
    EXPECT_NE(std::string::npos, plain.headers.find("CONTENT-TYPE: audio/mpeg")) << plain.headers;
    fetched part = fetch(song, {"Range: bytes=100-"});
    EXPECT_EQ(206, part.status);
    /* what a TV reads of the headers: each line, as it comes */
    std::string joined;
    for (size_t at = 0; at < plain.headers.size();) {
        size_t end = plain.headers.find("\r\n", at);
        if (end == std::string::npos) end = plain.headers.size();
        std::string line = plain.headers.substr(at, end - at);
        size_t first = line.find(": ");
        if (first != std::string::npos && line.find(": ", first + 2) != std::string::npos)
            joined += (joined.empty() ? "" : " | ") + line;
        at = end + 2;
    }
    printf("[ measure ] a song's answer: header lines run together: %s; contentFeatures.dlna.org: %s; "
           "transferMode.dlna.org: %s\n",
           joined.empty() ? "none" : joined.c_str(),
           plain.headers.find("contentFeatures.dlna.org") != std::string::npos ? "answered" : "not answered",
           plain.headers.find("transferMode.dlna.org") != std::string::npos ? "answered" : "not answered");
    std::vector<didl_item> videos = items_at("Clips/Videos/Folders", "movie");
    const didl_item *movie = named(videos, "movie");
    ASSERT_TRUE(movie);
    fetched seek = fetch(movie->res[0].at("url"), {"TimeSeekRange.dlna.org: npt=1.0-"});
    printf("[ measure ] a time seek to 1 s: %d, %s, %zu bytes of %s\n", seek.status,
           seek.headers.find("TimeSeekRange") != std::string::npos ? "answered" : "not answered", seek.body.size(),
           movie->res[0].at("size").c_str());
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:GetSystemUpdateID xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"/></s:Body></s:Envelope>";
    run_result soap = Run_Program("/usr/bin/curl",
                                  {"-s", "-D", "-", "-o", "/dev/null", "--max-time", "10", "-H",
                                   "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                                   "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#GetSystemUpdateID\"",
                                   "-d", body, "http://" + Daemon_Address() + ":49152/upnp/control/cds"},
                                  kPath);
    EXPECT_NE(std::string::npos, soap.out.find(" 200 OK")) << soap.out;
    /* a conversion that fails leaves one line in the log, naming the file */
    Write_File(clips + "/broken.flac", "fLaC but nothing that plays");
    ASSERT_EQ(kOk, Cgi("act=set_transcode&transcode=1&bind_interface=lan1"));
    std::vector<didl_item> music = items_at("Clips/Music/Folders", "broken", 90);
    std::string mp3;
    if (const didl_item *broken = named(music, "broken"))
        for (const auto &r : broken->res)
            if (r.at("protocolInfo").find(":audio/mpeg:") != std::string::npos) mp3 = r.at("url");
    ASSERT_FALSE(mp3.empty());
    const size_t mark = Read_File(KELVARA_APP_DIR "/var/mediatomb.log").size();
    fetch(mp3);
    auto lines_naming = [&] {
        std::string log = Read_File(KELVARA_APP_DIR "/var/mediatomb.log");
        log = log.size() > mark ? log.substr(mark) : "";
        int n = 0;
        for (size_t at = 0; (at = log.find("broken.flac", at)) != std::string::npos; at++) n++;
        return n;
    };
    EXPECT_TRUE(Wait_Until([&] { return lines_naming() >= 1; }, 30));
    EXPECT_EQ(1, lines_naming()) << Read_File(KELVARA_APP_DIR "/var/mediatomb.log");
    std::string lower = soap.out;
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    printf("[ measure ] a SOAP answer says it closes: %s\n",
           lower.find("\nconnection: close") != std::string::npos ? "yes" : "no");
}

/* A TV playing url: an HTTP GET read at about rate bytes a second (as a
 * player takes it in, through a modest buffer), in a thread of its own,
 * until told to hurry to the end. */
struct player {
    std::thread thread;
    std::atomic<long long> got{0};  /* bytes of the body read */
    std::atomic<bool> done{false};  /* the server ended the answer */
    std::atomic<bool> hurry{false}; /* read the rest as fast as it comes */
    long long length = -1;          /* what it said the body holds */
    ~player()
    {
        hurry = true;
        if (thread.joinable()) thread.join();
    }
};

void start_playing(player &p, const std::string &url, int rate)
{
    p.thread = std::thread([&p, url, rate] {
        std::string host = url.substr(url.find("//") + 2);
        std::string path = host.substr(host.find('/'));
        host = host.substr(0, host.find('/'));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int buffer = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)atoi(host.substr(host.find(':') + 1).c_str()));
        inet_pton(AF_INET, host.substr(0, host.find(':')).c_str(), &to.sin_addr);
        const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        std::string head;
        if (connect(fd, (struct sockaddr *)&to, sizeof to) == 0 && send(fd, ask.data(), ask.size(), 0) > 0) {
            char chunk[8192];
            const int step = (int)sizeof chunk * 1000 / rate;
            for (;;) {
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                if (p.length < 0) {
                    head.append(chunk, (size_t)n);
                    size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    std::string lower = head.substr(0, end);
                    for (char &c : lower) c = (char)tolower((unsigned char)c);
                    size_t at = lower.find("content-length:");
                    p.length = at == std::string::npos ? 0 : atoll(lower.c_str() + at + 15);
                    p.got += (long long)(head.size() - end - 4);
                } else {
                    p.got += n;
                }
                if (!p.hurry) usleep(step * 1000);
            }
        }
        close(fd);
        p.done = true;
    });
}

long long size_at(const std::string &file)
{
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool change_waits()
{
    return Cgi("act=show&tab=share&start=0&limit=1").find("\"change_waits\": true") != std::string::npos;
}

/* A film plays on through every change made meanwhile on the page: the
 * changes wait for it to end, the TVs browse all along, and each reaches
 * them once it has ended; "apply now" cuts it short and the TVs find the
 * server again at once. */
TEST_F(TvMedia, AFilmPlaysOnThroughChanges)
{
    /* a short film with a long tail: 6 MiB, played at 100 KiB/s */
    make_video(clips + "/film.mp4", "320x240");
    {
        int fd = open((clips + "/film.mp4").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        std::string tail(6 << 20, '\0');
        ASSERT_EQ((ssize_t)tail.size(), write(fd, tail.data(), tail.size()));
        close(fd);
    }
    const long long film_size = size_at(clips + "/film.mp4");
    make_picture(At("/volume1/Media/Extra/one.jpg"), "blue");
    std::vector<didl_item> videos = items_at("Clips/Videos/Folders", "film");
    const didl_item *film = named(videos, "film");
    ASSERT_TRUE(film);
    const std::string url = film->res[0].at("url");
    player tv;
    start_playing(tv, url, 100 * 1024);
    ASSERT_TRUE(Wait_Until([&] { return tv.got > 300 * 1024 || tv.done; }, 30));
    const std::string pids = Pids_Named("gerbera");
    const std::vector<std::string> changes = {
        "act=set&server_name=Cinema",
        "act=add&name=Extra&path=" + Url(At("/volume1/Media/Extra")),
        "act=edit&name=Extra&new_name=More&path=" + Url(At("/volume1/Media/Extra")),
        "act=set_transcode&transcode=1&bind_interface=lan1",
        "act=remove&name=More",
    };
    for (const std::string &change : changes) {
        ASSERT_EQ(kOk, Cgi(change)) << change;
        EXPECT_TRUE(Wait_Until(change_waits, 10)) << change;
        /* the TVs browse on, the server as it was */
        EXPECT_TRUE(Tv_Name("Media", 5).ok) << change;
    }
    EXPECT_EQ(pids, Pids_Named("gerbera"));
    EXPECT_FALSE(tv.done) << "the film ended before the changes were made";
    tv.hurry = true;
    tv.thread.join();
    EXPECT_EQ(film_size, tv.length);
    EXPECT_EQ(film_size, tv.got) << "the film was cut";
    /* once it has ended, every change reaches the TVs */
    EXPECT_TRUE(Tv_Name("Cinema", 30).ok);
    EXPECT_TRUE(Tv_Lacks("", "More", 30).ok);
    EXPECT_TRUE(Wait_Until([] { return !change_waits(); }, 10));

    /* "apply now" takes a change up while a film plays */
    player again;
    start_playing(again, url, 100 * 1024);
    ASSERT_TRUE(Wait_Until([&] { return again.got > 300 * 1024 || again.done; }, 30));
    ASSERT_EQ(kOk, Cgi("act=set&server_name=Kino"));
    ASSERT_TRUE(Wait_Until(change_waits, 10));
    auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(std::string::npos, Cgi("act=apply_now").find("\"success\": true"));
    tv_view seen = Tv_Name("Kino", 30);
    EXPECT_TRUE(seen.ok);
    printf("[ timing ] apply now while a film plays: the TVs browse again %.2f s after the click\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    EXPECT_FALSE(change_waits());
}

} // namespace
