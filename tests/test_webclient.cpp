/* The media server's web-interface client against a scripted HTTP server
 * of the test's own on port 49152 of the bound device's address (inside a
 * network namespace). */
#include "daemon.h"
#include "webstub.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "webclient.h"
#include "removals.h"
#include "splitnames.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

void Sleep_MSec(unsigned ms)
{
    Note_Web_Event("sleep " + std::to_string(ms));
}

namespace {

using reply = web_reply;

std::string containers(const std::string &items)
{
    return "{\"success\":true,\"containers\":{\"parent_id\":0,\"type\":\"database\",\"container\":[" + items + "]}}";
}

std::string item(const std::string &id, const std::string &title, const char *autoscan = "none")
{
    return "{\"id\":" + id + ",\"child_count\":1,\"autoscan_type\":\"" + autoscan + "\",\"title\":\"" + title + "\"}";
}

/* A daemon holding /volume1/Music (id 3) and /volume1/Video (id 4). */
reply daemon_reply(const std::string &q)
{
    if (q.find("action=get_sid") != std::string::npos) return {"{\"sid\":\"S1\",\"success\":true}"};
    if (q.find("action=get_token") != std::string::npos) return {"{\"success\":true,\"token\":\"T0K\"}"};
    if (q.find("action=login") != std::string::npos)
        return {q.find("password=d10dff8b661932697a0ef647437f0516") != std::string::npos ? "{\"success\":true}"
                                                                                         : "{\"success\":false}"};
    if (q.find("parent_id=0&") != std::string::npos)
        return {containers(item("7", "Music") + "," + item("1", "PC Directory"))};
    if (q.find("parent_id=1&") != std::string::npos) return {containers(item("2", "volume1"))};
    if (q.find("parent_id=2&") != std::string::npos) return {containers(item("3", "Music") + "," + item("4", "Video"))};
    return {"{\"success\":true}"};
}

const std::string kSid = "req_type=auth&return_type=&sid=&action=get_sid";
const std::string kToken = "req_type=auth&return_type=&sid=S1&action=get_token";
const std::string kLogin = "req_type=auth&return_type=&sid=S1&action=login&username=mediatomb&password="
                           "d10dff8b661932697a0ef647437f0516";
const std::string kLogout = "req_type=auth&return_type=&sid=S1&action=logout";

std::string list_of(int parent)
{
    return "GET req_type=containers&return_type=&sid=S1&parent_id=" + std::to_string(parent) + "&select_it=0";
}
std::string end_autoscan(int id)
{
    return "GET req_type=autoscan&return_type=&sid=S1&action=as_edit_save&object_id=" + std::to_string(id) +
           "&from_fs=0&scan_mode=none&cancel=Cancel";
}
std::string remove_of(int id)
{
    return "GET req_type=remove&return_type=&sid=S1&object_id=" + std::to_string(id) + "&all=0&updates=check";
}

const std::vector<std::string> kLoginEvents = {"GET " + kSid, "GET " + kToken, "GET " + kLogin};

std::vector<std::string> with_login(std::vector<std::string> rest)
{
    std::vector<std::string> all = kLoginEvents;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

class WebClient : public ::testing::Test {
protected:
    script_server server;
    void SetUp() override
    {
        if (!In_Own_Netns()) GTEST_SKIP() << "needs port 49152 of its own network namespace";
        Reset_Root();
        /* the client finds the web interface at the bound device's address */
        Write_File(KELVARA_CONF_PATH, "[Global]\nIfDev=kv0\n");
        g_webEvents.clear();
        server.respond = daemon_reply;
        server.start();
    }
    int run(const char *paths, const char *password = "pw")
    {
        int rc = Remove_Mediatomb_Auto_Scan_Path(paths, password);
        std::lock_guard<std::mutex> guard(g_webMutex);
        events = g_webEvents;
        return rc;
    }
    std::vector<std::string> events;
};

TEST_F(WebClient, RemovesEachPathsContainer)
{
    EXPECT_EQ(0, run("/volume1/Music"));
    EXPECT_EQ(
        with_login({list_of(0), list_of(1), list_of(2), end_autoscan(3), remove_of(3), "sleep 500", "GET " + kLogout}),
        events);

    /* paths side by side: each container list is fetched once a session */
    g_webEvents.clear();
    EXPECT_EQ(0, run("/volume1/Music///volume1/Video"));
    EXPECT_EQ(with_login({list_of(0), list_of(1), list_of(2), end_autoscan(3), remove_of(3), "sleep 100",
                          end_autoscan(4), remove_of(4), "sleep 500", "GET " + kLogout}),
              events);
}

TEST_F(WebClient, PathsThatFailOrAreSkipped)
{
    /* unknown titles, letter case, an empty path and one of 4096 bytes:
       nothing is removed, and the session still ends with the logout */
    std::string list = "/volume1/music///volume2/Music////" + std::string(4096, 'x') + "//";
    EXPECT_EQ(0, run(list.c_str()));
    EXPECT_EQ(with_login({list_of(0), list_of(1), list_of(2), "sleep 500", "GET " + kLogout}), events);
}

TEST_F(WebClient, ArgumentsAndLogin)
{
    EXPECT_EQ(-EINVAL, run(""));
    EXPECT_EQ(-EINVAL, run(NULL));
    EXPECT_EQ(-EINVAL, run("/volume1/Music", NULL));
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(ERR_LOGIN_REFUSED, run("/volume1/Music", "wrong"));
    EXPECT_EQ(3u, events.size());

    struct {
        std::string sid_reply;
        int expect;
    } cases[] = {
        {"{\"sid\":\"" + std::string(37, 's') + "\"}", -EOVERFLOW},
        {"{\"success\":true}", -ENOKEY},
        {"{\"sid\":null}", -ENODATA},
    };
    for (const auto &c : cases) {
        g_webEvents.clear();
        std::string text = c.sid_reply;
        server.respond = [text](const std::string &q) {
            return q.find("get_sid") != std::string::npos ? reply{text} : daemon_reply(q);
        };
        EXPECT_EQ(c.expect, run("/volume1/Music")) << c.sid_reply;
        EXPECT_EQ(1u, events.size()) << c.sid_reply;
    }
    /* no JSON (the error page of a server that is starting): asked again
       within the budget, then given up */
    g_webEvents.clear();
    server.respond = [](const std::string &q) {
        return q.find("get_sid") != std::string::npos ? reply{"<html>500</html>"} : daemon_reply(q);
    };
    EXPECT_EQ(ERR_JSON_PARSE, mt_run_removal_session({"/volume1/Music"}, {}, "pw", 300, NULL));
    {
        std::lock_guard<std::mutex> guard(g_webMutex);
        EXPECT_LT(1u, g_webEvents.size());
        /* (nothing but the asking and the pauses between) */
        for (const std::string &e : g_webEvents) EXPECT_TRUE(e == "GET " + kSid || e.compare(0, 6, "sleep ") == 0) << e;
    }
    /* and a session opened once the server is ready goes on as usual */
    g_webEvents.clear();
    auto asked = std::make_shared<int>(0);
    server.respond = [asked](const std::string &q) {
        if (q.find("get_sid") != std::string::npos && ++*asked < 3) return reply{"<html>500</html>"};
        return daemon_reply(q);
    };
    EXPECT_EQ(0, run("/volume1/Music"));
    EXPECT_EQ(3, *asked);

    /* a sid as long as the daemon's own (a UUID text) is accepted */
    g_webEvents.clear();
    server.respond = [](const std::string &q) {
        return q.find("get_sid") != std::string::npos        ? reply{"{\"sid\":\"" + std::string(36, 'u') + "\"}"}
               : q.find("get_token") != std::string::npos    ? reply{"{\"token\":\"T0K\"}"}
               : q.find("action=login") != std::string::npos ? reply{"{\"success\":true}"}
                                                             : reply{"{}"};
    };
    EXPECT_EQ(0, run("/volume1/Music"));

    g_webEvents.clear();
    server.respond = [](const std::string &q) {
        return q.find("action=login") != std::string::npos ? reply{"{\"success\": true}"} : daemon_reply(q);
    };
    EXPECT_EQ(ERR_LOGIN_REFUSED, run("/volume1/Music"));
    /* further members after the success, also in the same object (the
       daemon reports a running scan so) */
    for (const char *login : {"{\"success\":true}{\"more\":1}",
                              "{\"success\":true,\"task\":{\"id\":1,\"text\":\"Performing full scan\"}}"}) {
        g_webEvents.clear();
        std::string text = login;
        server.respond = [text](const std::string &q) {
            return q.find("action=login") != std::string::npos ? reply{text} : daemon_reply(q);
        };
        EXPECT_EQ(0, run("/volume1/Music")) << login;
    }
    for (const char *login : {"{\"success\":truex}", "{\"success\":false,\"task\":{}}"}) {
        std::string text = login;
        server.respond = [text](const std::string &q) {
            return q.find("action=login") != std::string::npos ? reply{text} : daemon_reply(q);
        };
        EXPECT_EQ(ERR_LOGIN_REFUSED, run("/volume1/Music")) << login;
    }
}

TEST_F(WebClient, ContainerIdsAndTitles)
{
    struct {
        std::string volume_items;
        std::vector<std::string> after_lookups; /* what follows the three lookups */
    } cases[] = {
        {item("0", "Music"), {}},
        {item("-1", "Music"), {}},
        {item("\"12abc\"", "Music"), {end_autoscan(12), remove_of(12)}},
        {"{\"id\":5}," + item("3", "Music"), {}},
        {item("5", "Music") + "," + item("6", "Music"), {end_autoscan(5), remove_of(5)}},
        {item("8", "Music", "persistent"), {remove_of(8)}},
    };
    for (const auto &c : cases) {
        g_webEvents.clear();
        std::string items = c.volume_items;
        server.respond = [items](const std::string &q) {
            return q.find("parent_id=2&") != std::string::npos ? reply{containers(items)} : daemon_reply(q);
        };
        EXPECT_EQ(0, run("/volume1/Music"));
        std::vector<std::string> expect = with_login({list_of(0), list_of(1), list_of(2)});
        expect.insert(expect.end(), c.after_lookups.begin(), c.after_lookups.end());
        expect.push_back("sleep 500");
        expect.push_back("GET " + kLogout);
        EXPECT_EQ(expect, events) << items;
    }
}

TEST_F(WebClient, LargeRepliesArriveWhole)
{
    /* 5000 bytes: the 1024-byte buffer grows while it arrives, in one
       transfer (asked once) */
    std::string padding(5000 - 60, ' ');
    server.respond = [padding](const std::string &q) {
        return q.find("get_token") != std::string::npos ? reply{"{\"success\":true,\"token\":\"T0K\"}" + padding}
                                                        : daemon_reply(q);
    };
    EXPECT_EQ(0, run("/volume1/Music"));
    EXPECT_EQ(8192u, g_cbRespBuf);
    EXPECT_EQ("GET " + kToken, events[1]);
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "GET " + kToken));
    EXPECT_EQ(remove_of(3), events[7]);

    /* 100 KiB of containers in 16 KiB pieces */
    std::string many;
    for (int i = 0; i < 2000; i++) many += item(std::to_string(100 + i), "Other" + std::to_string(i)) + ",";
    many += item("3", "Music");
    ASSERT_GT(many.size(), 100u * 1024);
    g_webEvents.clear();
    server.respond = [many](const std::string &q) {
        if (q.find("parent_id=2&") != std::string::npos) {
            reply r{containers(many)};
            r.piece = 16 * 1024;
            return r;
        }
        return daemon_reply(q);
    };
    EXPECT_EQ(0, run("/volume1/Music"));
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), remove_of(3)));
    EXPECT_EQ(1, std::count(events.begin(), events.end(), list_of(2))); /* fetched once */
    EXPECT_GT(g_cbRespBuf, 100u * 1024);

    /* beyond the cap (1 MiB, doubled once at most): refused, the path left */
    std::string huge = many;
    while (huge.size() < 2200u * 1024) huge = item("7", std::string(1000, 'x')) + "," + huge;
    g_webEvents.clear();
    server.respond = [huge](const std::string &q) {
        return q.find("parent_id=2&") != std::string::npos ? reply{containers(huge)} : daemon_reply(q);
    };
    int incomplete = -1;
    mt_run_removal_session({"/volume1/Music"}, {}, "pw", 10000, &incomplete);
    EXPECT_LE(g_cbRespBuf, 2u * 1024 * 1024);
    {
        std::lock_guard<std::mutex> guard(g_webMutex);
        EXPECT_EQ(g_webEvents.end(), std::find(g_webEvents.begin(), g_webEvents.end(), remove_of(3)));
    }
}

/* A removal the daemon answers it could not make (its library cannot be
 * written: the disk is full) leaves the path incomplete, so that it stays
 * pending; one it made does not. */
TEST_F(WebClient, ARemovalTheDaemonRefusesStaysIncomplete)
{
    for (bool refused : {true, false}) {
        server.respond = [refused](const std::string &q) {
            if (refused && q.find("req_type=remove") != std::string::npos)
                return reply{"{\"success\":false,\"error\":\"SQLITE3: database or disk is full\"}"};
            return daemon_reply(q);
        };
        int incomplete = -1;
        EXPECT_EQ(0, mt_run_removal_session({"/volume1/Music"}, {}, "pw", 10000, &incomplete));
        EXPECT_EQ(refused ? 1 : 0, incomplete) << refused;
    }
}

TEST_F(WebClient, OneBudgetForTheWholeSession)
{
    /* a web interface that never answers is asked for a session again
       (it may be starting) until the budget is spent; nothing else is sent */
    server.respond = [](const std::string &) { return reply{"", 0, true}; };
    int incomplete = -1;
    EXPECT_EQ(ERR_HTTP_TRANSFER, mt_run_removal_session({"/volume1/Music"}, {}, "pw", 3000, &incomplete));
    {
        std::lock_guard<std::mutex> guard(g_webMutex);
        ASSERT_FALSE(g_webEvents.empty());
        /* (nothing but the asking and the pauses between) */
        for (const std::string &e : g_webEvents) EXPECT_TRUE(e == "GET " + kSid || e.compare(0, 6, "sleep ") == 0) << e;
    }
}

TEST_F(WebClient, AHungRequestSpendsTheRestOfTheBudget)
{
    /* one that hangs after the login: the first hung request spends what is
       left, so the other paths are not even tried, and the session tells
       that paths were left */
    int incomplete = -1;
    server.respond = [](const std::string &q) {
        return q.find("req_type=containers") != std::string::npos ? reply{"", 0, true} : daemon_reply(q);
    };
    EXPECT_EQ(ERR_HTTP_TRANSFER,
              mt_run_removal_session({"/volume1/Music", "/volume1/Video", "/volume1/A", "/volume1/B"}, {}, "pw", 3000,
                                     &incomplete));
    EXPECT_EQ(1, incomplete);
    std::lock_guard<std::mutex> guard(g_webMutex);
    EXPECT_EQ(with_login({list_of(0), "sleep 500"}), g_webEvents);
}

/* A removal asked for while a session runs does not wait its turn: it is
 * queued, and the running session carries it out once it is done. */
TEST_F(WebClient, ARemovalDuringASessionIsCarriedOutByIt)
{
    std::atomic<bool> go{false};
    server.respond = [&go](const std::string &q) {
        if (q.find("req_type=remove") != std::string::npos)
            while (!go) usleep(1000);
        return daemon_reply(q);
    };
    int first = -1;
    std::thread holder([&first] { first = removals_tell({"/volume1/Music"}, "pw", NULL, 10000); });
    bool reached = Wait_Until(
        [] {
            std::lock_guard<std::mutex> guard(g_webMutex);
            return std::find(g_webEvents.begin(), g_webEvents.end(), remove_of(3)) != g_webEvents.end();
        },
        30);
    EXPECT_TRUE(reached);
    if (reached) {
        /* (were it to wait for the session, that would never end) */
        EXPECT_EQ(1, removals_tell({"/volume1/Video"}, "pw", NULL, 10000));
        EXPECT_NE(std::string::npos, Read_File(KELVARA_MT_PENDING).find("/volume1/Video"));
    }
    go = true;
    holder.join();
    ASSERT_TRUE(reached);
    EXPECT_EQ(0, first);
    EXPECT_FALSE(File_Exists(KELVARA_MT_PENDING));
    std::lock_guard<std::mutex> guard(g_webMutex);
    EXPECT_NE(g_webEvents.end(), std::find(g_webEvents.begin(), g_webEvents.end(), remove_of(4)));
}

/* Which of the lists a long list was split into may hold an item: the
 * item's title between the list's first and last letters. */
TEST(SplitLists, AnItemIsLookedForInTheListsThatMayHoldIt)
{
    const struct {
        const char *list, *title;
        bool holds;
    } cases[] = {
        {"Sa\u2013Sx", "Sm 012", true},    {"Sa\u2013Sx", "sa", true},       {"Sa\u2013Sx", "Sx", true},
        {"Sa\u2013Sx", "Sy", false},       {"Sa\u2013Sx", "S", false},       {"Sy\u2013Sz", "Szz top", true},
        {"Saa\u2013Sam", "Sandy", false},  {"Saa\u2013Sam", "Salt", true},   {"Track 01 2", "Track 01", true},
        {"Track 01 2", "Track 02", false}, {"\u6771", "\u6771\u4EAC", true}, {"\u4E00\u2013\u4E5D", "\u5317", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.holds, split_list_could_hold(c.list, c.title)) << c.list << " / " << c.title;
}

} // namespace
