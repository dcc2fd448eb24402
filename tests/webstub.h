/* webstub.h - a scripted stand-in for the media server's web interface,
 * on port 49152 of the namespace's NAS port, for the tests. */
#ifndef KELVARA_TEST_WEBSTUB_H
#define KELVARA_TEST_WEBSTUB_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* Requests ("GET <query>") and pauses, in the order they happened. */
extern std::mutex g_webMutex;
extern std::vector<std::string> g_webEvents;
void Note_Web_Event(const std::string &event);

struct web_reply {
    std::string body;
    size_t piece = 0; /* send the body in pieces of this size */
    bool hang = false;
};

/* A web interface that answers from a script, one request per connection. */
struct script_server {
    std::function<web_reply(const std::string &query)> respond;
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;

    void start(); /* listens; fails the test when it cannot */
    void serve();
    ~script_server();
};

/* A media server that holds no containers: logins with any password. */
web_reply Empty_Daemon_Reply(const std::string &query);

#endif
