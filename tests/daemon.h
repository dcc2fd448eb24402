/* daemon.h - helpers for tests that run the real media server inside a
 * network namespace of their own. */
#ifndef KELVARA_TEST_DAEMON_H
#define KELVARA_TEST_DAEMON_H

#include <functional>
#include <string>
#include <vector>

/* True when this process runs in a network namespace other than init's. */
bool In_Own_Netns();

/* Installs the control script, the supervisor and the TV checker into the
 * test root. */
void Install_Control();

/* The IPv4 address of the namespace's NAS port kv0, where the daemon binds. */
std::string Daemon_Address();

/* GET http://<kv0's address>:49152<path> inside the namespace; "" on failure. */
std::string Daemon_Get(const std::string &path);

/* Polls until Daemon_Get(path) contains text, up to seconds. */
bool Wait_For_Daemon(const std::string &path, const std::string &text, int seconds);

/* Polls cond every 250 ms until it holds, up to seconds. */
bool Wait_Until(const std::function<bool()> &cond, int seconds);

/* Ids of the running processes named name (/proc/<pid>/comm) in this
 * process's network namespace. */
std::string Pids_Named(const char *name);

/* Polls until Get_Upnp_Server_Status() gives status, up to seconds. */
bool Wait_Status(int status, int seconds);

/* What a TV sees: a UPnP control point (tests/upnp/tv.py) run inside the
 * namespace finds the media server of the settings' Uuid by SSDP. */
struct tv_view {
    bool ok = false;                 /* the condition held within the time-out */
    bool found = false;              /* the device was discovered */
    std::string name;                /* friendlyName */
    std::vector<std::string> titles; /* children of the container browsed */
    std::vector<std::string> ids;    /* their object ids, when asked for */
    int total = -1;                  /* how many children there are, when asked */
    double seconds = 0;              /* from the start of the poll */
    std::string didl;                /* the children's DIDL-Lite, when asked for */
};

/* The friendlyName, once it equals until (any name when until is empty). */
tv_view Tv_Name(const std::string &until, int seconds = 30);

/* The titles under the container reached by path ("A/B", "" for the
 * root), once one of them is title (has) or none is (lacks). */
tv_view Tv_Has(const std::string &path, const std::string &title, int seconds = 30);
tv_view Tv_Lacks(const std::string &path, const std::string &title, int seconds = 30);

/* As Tv_Has, with the children's object ids too. */
tv_view Tv_Ids(const std::string &path, const std::string &title, int seconds = 30);

/* The first count children under path, and the total. */
tv_view Tv_First(const std::string &path, int count, int seconds = 30);

/* As Tv_Has, with the children's DIDL-Lite document as the server sent it. */
tv_view Tv_Didl(const std::string &path, const std::string &title, int seconds = 30);

/* The server's filesystem view (hidden from TVs' lists; a client that
 * names its object id still browses it) followed by the components of an
 * absolute directory. */
std::string Tv_Fs_Path(const std::string &directory);

#endif
