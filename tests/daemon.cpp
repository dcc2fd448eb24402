/*
 * Puts the programs under test into the test root and watches the running server from outside:
 * over HTTP with curl, through /proc, and as a TV would by running tv.py. The waits for a page or
 * a status share one polling loop, while the TV calls differ just in the arguments they hand to
 * run_tv, which leaves the waiting to the script and turns its JSON into a tv_view. Control has to
 * be installed and the settings' Uuid written before a TV call can find the server.
 */
#include "daemon.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

bool In_Own_Netns()
{
    /* scripts/netns.sh names the namespace it runs us in */
    const char *name = getenv("KELVARA_TEST_NETNS");
    struct stat ns, self;
    // Without the variable or the namespace's file the answer is false, which makes a fixture such
    // as CgiFolders skip instead of touching the host's network.
    if (!name || stat(("/run/netns/" + std::string(name)).c_str(), &ns) != 0) return false;
    if (stat("/proc/self/ns/net", &self) != 0) return false;
    // An inode number is unique only within its device, so both have to match.
    return ns.st_ino == self.st_ino && ns.st_dev == self.st_dev;
}

void Install_Control()
{
    Write_File(KELVARA_CONTROL, Read_File(KELVARA_SOURCE_DIR "/package/CONTROL/start-stop.sh"));
    chmod(KELVARA_CONTROL, 0755);
    // The supervisor goes in under the name mediatomb; the others keep their own names.
    for (const auto &b : {std::make_pair("/bin/mediatomb", KELVARA_SUPERVISOR_BIN),
                          std::make_pair("/bin/kelvara-poststart", KELVARA_POSTSTART_BIN),
                          std::make_pair("/bin/kelvara-tvcheck", KELVARA_TVCHECK_BIN),
                          std::make_pair("/bin/kelvara-tojpeg", KELVARA_TOJPEG_BIN)}) {
        std::string bin = std::string(KELVARA_APP_DIR) + b.first;
        Write_File(bin, Read_File(b.second));
        chmod(bin.c_str(), 0755);
    }
}

std::string Daemon_Address()
{
    char ip[32] = "";
    return Get_If_Ip("kv0", ip, sizeof ip) == 0 ? ip : "";
}

std::string Daemon_Get(const std::string &path)
{
    // With -f curl exits non-zero on an HTTP error status, so an error page yields "" and not its
    // text.
    run_result r =
        Run_Program("/usr/bin/curl", {"-sf", "--max-time", "5", "http://" + Daemon_Address() + ":49152" + path}, {});
    return r.status == 0 ? r.out : "";
}

// Looks four times a second: 30 seconds make 120 looks. Time spent inside cond is not counted, so
// a slow condition stretches the wait, and with 0 seconds cond is not called at all.
bool Wait_Until(const std::function<bool()> &cond, int seconds)
{
    for (int i = 0; i < seconds * 4; i++) {
        if (cond()) return true;
        usleep(250 * 1000);
    }
    return false;
}

bool Wait_For_Daemon(const std::string &path, const std::string &text, int seconds)
{
    // An empty text would be found even in the "" of a failed request, so text must not be empty.
    return Wait_Until([&] { return Daemon_Get(path).find(text) != std::string::npos; }, seconds);
}

/* The inode of a process's network namespace, or 0. */
static ino_t netns_of(const std::string &pid)
{
    struct stat st;
    return stat(("/proc/" + pid + "/ns/net").c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each id is followed by a space, as in "812 815 ", and "" means none. The kernel cuts comm to 15
// characters, so a longer name never matches.
std::string Pids_Named(const char *name)
{
    std::string out;
    const ino_t ours = netns_of("self");
    DIR *d = opendir("/proc");
    while (struct dirent *de = d ? readdir(d) : NULL) {
        if (!isdigit((unsigned char)de->d_name[0])) continue;
        std::string comm = Read_File(std::string("/proc/") + de->d_name + "/comm");
        if (comm != std::string(name) + "\n") continue;
        /* only this test's: processes elsewhere on the host are not ours */
        if (netns_of(de->d_name) != ours) continue;
        /* a zombie has ended; only its parent has not collected it yet */
        std::string stat = Read_File(std::string("/proc/") + de->d_name + "/stat");
        // The name in stat stands in parentheses and may hold a ')' itself, so the state is sought
        // after the last one: "812 (a) b) Z 1" still reads as a zombie.
        size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close, 3, ") Z") != 0) out += std::string(de->d_name) + " ";
    }
    if (d) closedir(d);
    return out;
}

bool Wait_Status(int status, int seconds)
{
    return Wait_Until([&] { return Get_Upnp_Server_Status() == status; }, seconds);
}

namespace {

tv_view run_tv(std::vector<std::string> args, int seconds)
{
    char uuid[64] = "";
    Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "Uuid", sizeof uuid, uuid);
    // The script and the device go before the caller's words, giving tv.py uuid:... list Music
    // --has Song --timeout 30.
    args.insert(args.begin(), {KELVARA_SOURCE_DIR "/tests/upnp/tv.py", std::string("uuid:") + uuid});
    args.push_back("--timeout");
    args.push_back(std::to_string(seconds));
    run_result r = Run_Program("/usr/bin/python3", args, {"PATH=/usr/bin:/bin"});
    tv_view view;
    view.ok = r.status == 0;
    // Output that is not JSON gives NULL; the lookups below then find nothing and the view keeps
    // its defaults.
    json_object *obj = json_tokener_parse(r.out.c_str());
    json_object *member = NULL;
    if (json_object_object_get_ex(obj, "found", &member)) view.found = json_object_get_boolean(member);
    if (json_object_object_get_ex(obj, "seconds", &member)) view.seconds = json_object_get_double(member);
    if (json_object_object_get_ex(obj, "total", &member)) view.total = json_object_get_int(member);
    if (json_object_object_get_ex(obj, "value", &member)) {
        if (json_object_is_type(member, json_type_string)) view.name = json_object_get_string(member);
        for (size_t i = 0; json_object_is_type(member, json_type_array) && i < json_object_array_length(member); i++) {
            json_object *entry = json_object_array_get_idx(member, i);
            if (json_object_is_type(entry, json_type_array)) { /* [id, title] */
                view.ids.push_back(json_object_get_string(json_object_array_get_idx(entry, 0)));
                view.titles.push_back(json_object_get_string(json_object_array_get_idx(entry, 1)));
            } else {
                view.titles.push_back(json_object_get_string(entry));
            }
        }
    }
    // The strings were copied into the view, so the tree can go; afterwards obj is only compared
    // with NULL, not followed.
    json_object_put(obj);
    if (!obj) ADD_FAILURE() << "tv.py: " << r.out << r.err;
    return view;
}

} // namespace

tv_view Tv_Name(const std::string &until, int seconds)
{
    std::vector<std::string> args = {"name"};
    if (!until.empty()) args.insert(args.end(), {"--until", until});
    return run_tv(args, seconds);
}

tv_view Tv_Has(const std::string &path, const std::string &title, int seconds)
{
    return run_tv({"list", path, "--has", title}, seconds);
}

tv_view Tv_Lacks(const std::string &path, const std::string &title, int seconds)
{
    return run_tv({"list", path, "--lacks", title}, seconds);
}

tv_view Tv_Ids(const std::string &path, const std::string &title, int seconds)
{
    return run_tv({"list", path, "--has", title, "--ids", "1"}, seconds);
}

tv_view Tv_First(const std::string &path, int count, int seconds)
{
    return run_tv({"list", path, "--count", std::to_string(count)}, seconds);
}

tv_view Tv_Didl(const std::string &path, const std::string &title, int seconds)
{
    tv_view v = run_tv({"list", path, "--has", title, "--didl", "1"}, seconds);
    // run_tv files any string value under name; the swap moves the document to didl and leaves
    // name empty.
    v.didl.swap(v.name);
    return v;
}

// The directory must be absolute, as its leading '/' is the separator: "/volume1/Music" becomes
// "@1/volume1/Music".
std::string Tv_Fs_Path(const std::string &directory)
{
    /* (hidden from the root's list, it still answers to its id) */
    return "@1" + directory;
}
