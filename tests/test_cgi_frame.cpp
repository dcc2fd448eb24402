/* kelvara-cgi as a web server runs it: the session check, dispatch,
 * parameter faults, the settings view and "get". */
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the CGI program with chosen queries, cookies and bodies and compares its replies, mostly as
// whole text, so spacing, field order and the closing newline all count. Each test starts from the
// settings file that the fixture writes, and some then replace or remove it. A request passes the
// session check before its action is looked at, and faults come back as JSON with an error code.
// Replies from Run_Cgi are expected with this header in front; those from Cgi are the bare JSON
// line.
const std::string kHeader = "Content-Type: application/json\r\n\r\n";

class CgiFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset_Root();
        // The last name tests escaping on both sides: the file holds two backslashes before the
        // equals sign, which stand for one in the name. A query asks for it with a single %5C, and
        // the JSON reply doubles it again.
        Write_File(KELVARA_CONF_PATH, "[Global]\nEnable=1\nTranscode=3\nServerName=Den\nUuid=u\n"
                                      "IfName=LAN1\nIfDev=eth0\n"
                                      "[Autoscan]\nMusic=/volume1/Music\nSay \"hi\"\\\\=/volume1/Quote\n");
    }
};

TEST_F(CgiFrame, SessionIsCheckedFirst)
{
    std::string valid = New_Session();
    std::string other_app = New_Session("photos");
    std::string brief = New_Expired_Session();
    // The row with an empty query shows the order of checks: without a session it gets 5000, not
    // the 5301 that an unknown action gets. A session made for another app is refused, while one
    // that has run out is told apart as expired.
    struct {
        std::string cookie;
        std::string query;
        const char *why;
    } refused[] = {
        {"", "act=show&tab=preference", "missing"},
        {"", "", "missing"},
        {"other=" + valid, "act=show&tab=preference", "missing"},
        {"nas_sid=" + std::string(64, '0'), "act=show&tab=preference", "refused"},
        {"nas_sid=" + other_app, "act=get&name=Music", "refused"},
        {"nas_sid=" + brief, "act=get&name=Music", "expired"},
    };
    for (const auto &c : refused) {
        run_result r = Run_Cgi(c.query, c.cookie);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(kHeader + "{ \"success\": false, \"error_code\": 5000, \"session\": \"" + c.why +
                      "\", \"login_url\": \"\" }\n",
                  r.out)
            << c.cookie;
    }
    /* where the NAS's own login is, as the platform's settings say */
    Write_File(NAS_CONF_PATH, Read_File(NAS_CONF_PATH) + "[Basic]\nLoginUrl=/nas/\"in\"\n");
    // The login address contains quotes, so this also shows that a value from the platform's
    // settings is escaped before it goes into the reply.
    EXPECT_EQ(kHeader + "{ \"success\": false, \"error_code\": 5000, \"session\": \"missing\", "
                        "\"login_url\": \"/nas/\\\"in\\\"\" }\n",
              Run_Cgi("act=get&name=Music", "").out);
    // The session cookie is found even when another cookie precedes it in the header.
    run_result ok = Run_Cgi("act=show&tab=preference", "theme=dark; nas_sid=" + valid);
    EXPECT_EQ(kHeader + "{ \"success\": true, \"transcode\": 3, \"bind_interface\": \"LAN1\" }\n", ok.out);
}

/* Changes come only from the settings page: a POST with its header and,
 * when the browser names one, this server's origin.  Reads answer GET. */
TEST_F(CgiFrame, ChangesOnlyFromThePage)
{
    std::string cookie = "nas_sid=" + New_Session();
    const std::string refused =
        kHeader + "{ \"success\": false, \"error_code\": 5061, \"error_msg\": \"The change was refused: it did "
                  "not come from the settings page.\" }\n";
    const std::string body = "act=set&server_name=Evil";
    const std::string page = "HTTP_X_KELVARA_REQUEST=1", host = "HTTP_HOST=nas.local:8080";
    // The header must be exactly 1. An origin, when sent, must match scheme, host and port, and
    // cannot pass without a host to compare with; no origin at all is accepted.
    struct {
        std::vector<std::string> headers;
        bool accepted;
    } posts[] = {
        {{}, false}, /* a form of another page */
        {{"HTTP_X_KELVARA_REQUEST=yes"}, false},
        {{page, host, "HTTP_ORIGIN=http://nas.local:8081"}, false}, /* same site, other port */
        {{page, host, "HTTP_ORIGIN=http://evil.example"}, false},
        {{page, host, "HTTP_ORIGIN=https://nas.local:8080"}, false}, /* other scheme */
        {{page, "HTTP_ORIGIN=http://nas.local:8080"}, false},        /* no host to compare */
        {{page, host, "HTTP_ORIGIN=http://nas.local:8080"}, true},
        {{page}, true}, /* a script (curl) */
    };
    for (const auto &c : posts) {
        run_result r = Run_Cgi_Post(body, cookie, c.headers);
        // Accepted here means only that the reply is not the refusal; whether the change was then
        // carried out is not checked.
        EXPECT_EQ(c.accepted, r.out != refused) << r.out;
        if (!c.accepted) {
            // The file is shared by all rows, so the accepted ones stand last: a refused row
            // placed after them could find the name already changed.
            EXPECT_NE(std::string::npos, Read_File(KELVARA_CONF_PATH).find("ServerName=Den\n"));
        }
    }
    /* a GET (an image, a link) changes nothing, header or not; reads answer it */
    for (const char *act : {"act=set&server_name=Evil", "act=scan", "act=start", "act=remove&name=Music",
                            "act=add&name=X&path=%2Fvolume1%2FX", "act=repair"})
        EXPECT_EQ(refused, Run_Cgi(act, cookie).out) << act;
    // Position 0 means the reply begins with this text; the rest of it is left open.
    EXPECT_EQ(0u, Run_Cgi("act=get&name=Music", cookie).out.find(kHeader + "{ \"success\": true"));
}

TEST_F(CgiFrame, RepliesByRequest)
{
    const std::string bad_act = "{ \"success\": false, \"error_code\": 5301 }\n";
    const std::string bad_param = "{ \"success\": false, \"error_code\": 5302 }\n";
    // Actions and names are case-sensitive: Show is an unknown action (5301) and music is not the
    // pair Music (5005). An encoded NUL gives 5302 wherever it stands, in the action, in a value
    // or in the name of a parameter nobody reads.
    struct {
        const char *query;
        std::string reply;
    } cases[] = {
        {"", bad_act},
        {"act=", bad_act},
        {"act=Show&tab=preference", bad_act},
        {"act=unknown", bad_act},
        {"act=show", bad_param},
        {"act=show&tab=", bad_param},
        {"act=show&tab=Share", bad_param},
        {"act=get", bad_param},
        {"act=get&name=", bad_param},
        {"act=show&tab=preference", "{ \"success\": true, \"transcode\": 3, \"bind_interface\": \"LAN1\" }\n"},
        /* the first occurrence of a parameter wins */
        {"act=show&tab=preference&tab=share",
         "{ \"success\": true, \"transcode\": 3, \"bind_interface\": \"LAN1\" }\n"},
        {"act=get&name=Music", "{ \"success\": true, \"name\": \"Music\", \"path\": \"/volume1/Music\", \"media\": "
                               "\"audio,video,photo\" }\n"},
        {"act=get&name=music", "{ \"success\": false, \"error_code\": 5005, \"error_msg\": \"The specified pair is not "
                               "found.\" }\n"},
        {"act=get&name=Say+%22hi%22%5C", "{ \"success\": true, \"name\": \"Say \\\"hi\\\"\\\\\", \"path\": "
                                         "\"/volume1/Quote\", \"media\": \"audio,video,photo\" }\n"},
        /* an encoded NUL is refused, never taken as the end of the text */
        {"act=get&name=Music%00/../x", bad_param},
        {"act=get%00x&name=Music", bad_param},
        {"act=get&name=Music&x%00=1", bad_param},
    };
    for (const auto &c : cases) EXPECT_EQ(c.reply, Cgi(c.query)) << c.query;
}

TEST_F(CgiFrame, LibraryFailuresAreReported)
{
    // The file exists but has no [Global] section. This and the missing file below share error
    // 5401, so only the number in parentheses tells them apart.
    Write_File(KELVARA_CONF_PATH, "[Autoscan]\nMusic=/volume1/Music\n");
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Get_Upnp_Conf() is "
              "failed. (-231)\" }\n",
              Cgi("act=show&tab=preference"));
    unlink(KELVARA_CONF_PATH);
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Get_Upnp_Conf() is "
              "failed. (-2)\" }\n",
              Cgi("act=get&name=Music"));
}

TEST_F(CgiFrame, PostedFormAndPlainRun)
{
    // This POST lacks the settings page's header and is still answered, because get only reads.
    // The charset after the content type must not keep the body from being parsed as a form.
    std::string token = New_Session();
    std::string body = "act=get&name=Music";
    run_result r = Run_Program(KELVARA_CGI_BIN, {},
                               {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
                                "CONTENT_TYPE=application/x-www-form-urlencoded; charset=UTF-8",
                                "CONTENT_LENGTH=" + std::to_string(body.size()), "HTTP_COOKIE=nas_sid=" + token},
                               body);
    EXPECT_EQ(kHeader + "{ \"success\": true, \"name\": \"Music\", \"path\": \"/volume1/Music\", \"media\": "
                        "\"audio,video,photo\" }\n",
              r.out);
    /* a body shorter than announced is no body at all */
    std::string cut = "act=set&server_name=Living+R";
    // Five bytes more are announced than sent. The expected 5301 is the reply to an empty request;
    // had the partial body been parsed, its set action would have been seen and the cut name might
    // have been stored.
    r = Run_Program(KELVARA_CGI_BIN, {},
                    {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
                     "CONTENT_TYPE=application/x-www-form-urlencoded",
                     "CONTENT_LENGTH=" + std::to_string(cut.size() + 5), "HTTP_COOKIE=nas_sid=" + token},
                    cut);
    EXPECT_EQ(kHeader + "{ \"success\": false, \"error_code\": 5301 }\n", r.out);
    EXPECT_EQ(std::string::npos, Read_File(KELVARA_CONF_PATH).find("Living"));

    /* outside a web server only the reply line is written */
    r = Run_Program(KELVARA_CGI_BIN, {}, {"QUERY_STRING=act=show&tab=preference", "HTTP_COOKIE=nas_sid=" + token});
    EXPECT_EQ("{ \"success\": true, \"transcode\": 3, \"bind_interface\": \"LAN1\" }\n", r.out);
    EXPECT_EQ(0, r.status);
}

TEST_F(CgiFrame, TextIsUtf8InAndOut)
{
    const std::string before = Read_File(KELVARA_CONF_PATH);
    const std::string bad_param = "{ \"success\": false, \"error_code\": 5302 }\n";
    // Each kind of malformed text appears: bytes that never occur in UTF-8 (FF FE), a sequence cut
    // short (C3), an encoded surrogate (ED A0 80) and an overlong slash (C0 AF). The later rows
    // put a bad byte into the secondary parameters too, such as old_name and overlap.
    for (const char *query :
         {"act=set&server_name=%FF%FEab", "act=set&server_name=%C3", "act=set&server_name=%ED%A0%80",
          "act=set&server_name=%C0%AF", "act=test_name&name=Mu%FFsic", "act=test_name&name=A&old_name=%FF",
          "act=test_path&path=%2Fvolume1%2F%FF", "act=add&name=X&path=%2Fvolume1&overlap=%FF",
          "act=edit&name=Music&new_name=%FF&path=%2Fvolume1", "act=remove&name=%FF",
          "act=set_transcode&transcode=1&bind_interface=%FF", "act=get&name=%FF"})
        EXPECT_EQ(bad_param, Cgi(query)) << query;
    // Comparing the whole file shows that no refused request wrote anything, not even part of a
    // change.
    EXPECT_EQ(before, Read_File(KELVARA_CONF_PATH));

    /* bytes that an older file holds come out as U+FFFD */
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Den\xFF\nIfName=LAN1\xC3\nIfDev=eth0\n"
                                  "[Autoscan]\nMu\xE9sic=/volume1/M\xE9\n");
    EXPECT_EQ("{ \"success\": true, \"transcode\": 0, \"bind_interface\": \"LAN1\xEF\xBF\xBD\" }\n",
              Cgi("act=show&tab=preference"));
    std::string share = Cgi("act=show&tab=share&start=0&limit=0");
    EXPECT_NE(std::string::npos, share.find("\"Den\xEF\xBF\xBD\"")) << share;
    EXPECT_NE(std::string::npos, share.find("\"Mu\xEF\xBF\xBDsic\"")) << share;
    // U+FFFD is the bytes EF BF BD, so finding FF or E9 could only mean that a raw byte from the
    // file got through.
    EXPECT_EQ(std::string::npos, share.find("\xFF"));
    EXPECT_EQ(std::string::npos, share.find("\xE9"));
}

} // namespace
