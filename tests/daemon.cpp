#include "daemon.h"
#include "hostsvc.h"
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

bool In_Own_Netns()
{
    /* scripts/netns.sh names the namespace it runs us in */
    const char *name = getenv("KELVARA_TEST_NETNS");
    struct stat ns, self;
    if (!name || stat(("/run/netns/" + std::string(name)).c_str(), &ns) != 0) return false;
    if (stat("/proc/self/ns/net", &self) != 0) return false;
    return ns.st_ino == self.st_ino && ns.st_dev == self.st_dev;
}

void Install_Control()
{
    Write_File(KELVARA_CONTROL, Read_File(KELVARA_SOURCE_DIR "/package/CONTROL/start-stop.sh"));
    chmod(KELVARA_CONTROL, 0755);
    std::string bin = KELVARA_APP_DIR "/bin/mediatomb";
    Write_File(bin, Read_File(KELVARA_SUPERVISOR_BIN));
    chmod(bin.c_str(), 0755);
}

std::string Daemon_Address()
{
    char ip[32] = "";
    return Get_If_Ip("kv0", ip, sizeof ip) == 0 ? ip : "";
}

std::string Daemon_Get(const std::string &path)
{
    run_result r = Run_Program("/usr/bin/curl", {"-sf", "--max-time", "5",
                                                 "http://" + Daemon_Address() + ":49152" + path}, {});
    return r.status == 0 ? r.out : "";
}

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
    return Wait_Until([&] { return Daemon_Get(path).find(text) != std::string::npos; }, seconds);
}

std::string Pids_Named(const char *name)
{
    std::string out;
    DIR *d = opendir("/proc");
    while (struct dirent *de = d ? readdir(d) : NULL) {
        if (!isdigit((unsigned char)de->d_name[0])) continue;
        std::string comm = Read_File(std::string("/proc/") + de->d_name + "/comm");
        if (comm != std::string(name) + "\n") continue;
        /* a zombie has ended; only its parent has not collected it yet */
        std::string stat = Read_File(std::string("/proc/") + de->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close, 3, ") Z") != 0)
            out += std::string(de->d_name) + " ";
    }
    if (d) closedir(d);
    return out;
}
