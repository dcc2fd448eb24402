/* Scan folders with the real media server: added folders are imported
 * under their names, removed ones vanish from its tree. */
#include "daemon.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

/* Logs in to the web interface and lists the children of a container. */
struct ui_session {
    std::string sid;
    bool login(const std::string &password);
    std::string children(int parent);
};

std::string member(const std::string &json, const std::string &key)
{
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    at += key.size() + 3;
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

bool ui_session::login(const std::string &password)
{
    const std::string base = "/content/interface?req_type=auth&return_type=&sid=";
    sid = member(Daemon_Get(base + "&action=get_sid"), "sid");
    std::string token = member(Daemon_Get(base + sid + "&action=get_token"), "token");
    run_result md5 = Run_Program("/usr/bin/md5sum", {}, {}, token + password);
    std::string hash = md5.out.substr(0, 32);
    return Daemon_Get(base + sid + "&action=login&username=mediatomb&password=" + hash)
               .rfind("{\"success\":true}", 0) == 0;
}

std::string ui_session::children(int parent)
{
    return Daemon_Get("/content/interface?req_type=containers&return_type=&sid=" + sid +
                      "&parent_id=" + std::to_string(parent) + "&select_it=0");
}

/* The id of the container titled title among parent's children, or 0. */
int child_id(ui_session &ui, int parent, const std::string &title)
{
    std::string list = ui.children(parent);
    size_t at = list.find("\"title\":\"" + title + "\"");
    if (at == std::string::npos) return 0;
    size_t open = list.rfind('{', at);
    return atoi(member(list.substr(open), "id").c_str());
}

/* The id of the filesystem view's container of directory, or 0. */
int fs_container(ui_session &ui, const std::string &directory)
{
    int id = child_id(ui, 0, "PC Directory");
    for (size_t start = 1; id && start < directory.size();) {
        size_t slash = directory.find('/', start);
        if (slash == std::string::npos) slash = directory.size();
        id = child_id(ui, id, directory.substr(start, slash - start));
        start = slash + 1;
    }
    return id;
}

TEST(DaemonFolders, AddImportsAndRemoveForgets)
{
    if (!In_Own_Netns()) GTEST_SKIP() << "runs only inside its own network namespace";
    Reset_Root();
    Install_Control();
    Install_Templates();
    std::string music = At("/volume1/Music");
    mkdir(music.c_str(), 0755);
    mkdir((music + "/Album").c_str(), 0755);
    for (const char *f : {"/one.mp3", "/Album/two.mp3"})
        ASSERT_EQ(0, Run_Program("/usr/bin/ffmpeg", {"-loglevel", "quiet", "-f", "lavfi", "-i",
                                                     "sine=frequency=440:duration=1", "-y", music + f},
                                 {"PATH=/usr/bin:/bin"})
                         .status);
    Write_Nas_Conf("kv0", "Music=" + music + "\n");
    Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Folders\n");

    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=add&name=My+Music&path=" + Url(music)));
    ASSERT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    char password[64];
    ASSERT_EQ(0, Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "UiPassword",
                                            sizeof password, password));
    ui_session ui;
    ASSERT_TRUE(Wait_Until([&] { return ui.login(password); }, 30));

    /* the import script files the folder's audio under its name */
    int folder = 0, audio = 0;
    EXPECT_TRUE(Wait_Until([&] {
        folder = child_id(ui, 0, "My Music");
        audio = folder ? child_id(ui, folder, "Audio") : 0;
        return audio != 0;
    }, 60)) << ui.children(0);

    /* the directory's container in the filesystem view */
    EXPECT_TRUE(Wait_Until([&] { return fs_container(ui, music) != 0; }, 30));

    EXPECT_EQ("{ \"success\": true }\n", Cgi("act=remove&name=My+Music"));
    ASSERT_TRUE(Wait_Until([&] { return ui.login(password); }, 30));
    EXPECT_TRUE(Wait_Until([&] { return fs_container(ui, music) == 0; }, 30));
    /* and so is the folder's view that the import script made */
    EXPECT_TRUE(Wait_Until([&] { return child_id(ui, 0, "My Music") == 0; }, 30)) << ui.children(0);
    EXPECT_EQ(UPNP_SERVER_RUNNING, Get_Upnp_Server_Status());
    EXPECT_FALSE(Pids_Named("gerbera").empty());
    EXPECT_EQ(0, Stop_Mediatomb(10000));
}

} // namespace
