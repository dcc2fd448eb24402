/* webstub.cpp - a scripted stand-in for the media server's web interface. */
#include "webstub.h"
#include "daemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

// The server's thread appends to g_webEvents, so hold this mutex while reading the list.
std::mutex g_webMutex;
std::vector<std::string> g_webEvents;

void Note_Web_Event(const std::string &event)
{
    std::lock_guard<std::mutex> guard(g_webMutex);
    g_webEvents.push_back(event);
}

void script_server::start()
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a new server bind the fixed port while old connections are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(49152);
    ASSERT_EQ(1, inet_pton(AF_INET, Daemon_Address().c_str(), &addr.sin_addr));
    ASSERT_EQ(0, bind(listener, (sockaddr *)&addr, sizeof addr)) << strerror(errno);
    // Listening starts before the thread, so a client connecting right after start() is queued,
    // not refused. respond must be set by then.
    ASSERT_EQ(0, listen(listener, 16));
    thread = std::thread([this] { serve(); });
}
void script_server::serve()
{
    while (!stop) {
        pollfd p = {listener, POLLIN, 0};
        // The 50 ms limit is how soon an idle server notices stop.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        int one = 1;
        // Keeps small pieces from being merged while earlier ones are unacknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, (size_t)n);
        }
        // "GET /x?a=1 HTTP/1.1" has '?' at 6 and the space at 10, giving "a=1". Without a '?', q
        // is npos and the query is empty.
        size_t q = request.find('?'), end = request.find(' ', 4);
        std::string query = q < end ? request.substr(q + 1, end - q - 1) : "";
        Note_Web_Event("GET " + query);
        web_reply r = respond(query);
        // Holds the connection unanswered until stop; with a single thread, later clients wait
        // too.
        if (r.hang) {
            while (!stop) usleep(10000);
            close(fd);
            continue;
        }
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
            "\r\nConnection: close\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // A body of 10 with piece 4 goes out as 4, 4 and 2; piece 0 sends it whole.
        size_t piece = r.piece ? r.piece : r.body.size();
        for (size_t at = 0; at < r.body.size(); at += piece) {
            send(fd, r.body.data() + at, std::min(piece, r.body.size() - at), MSG_NOSIGNAL);
            if (r.piece) usleep(2000);
        }
        close(fd);
    }
}
script_server::~script_server()
{
    stop = true;
    // Joined before the listener is closed, because serve() still polls it. After a failed start()
    // there is no thread to join.
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
}

web_reply Empty_Daemon_Reply(const std::string &q)
{
    if (q.find("action=get_sid") != std::string::npos) return {"{\"sid\":\"S1\",\"success\":true}"};
    if (q.find("action=get_token") != std::string::npos) return {"{\"success\":true,\"token\":\"T0K\"}"};
    if (q.find("req_type=containers") != std::string::npos)
        return {"{\"success\":true,\"containers\":{\"parent_id\":0,\"container\":[]}}"};
    return {"{\"success\":true}"};
}
