/* netwatch.cpp - noticing link and address changes through rtnetlink. */
#include "netwatch.h"

#include "hostsvc.h"
#include "kelvara.h"
#include "nasconf.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <stddef.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Wakes the supervisor's poll loop on network changes; the messages themselves are thrown away,
// and Bound_Address looks the current state up afresh.
int Open_Net_Watch(void)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    // Link and IPv4 address changes only; an IPv6 address change wakes nobody.
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Drain_Net_Watch(int fd)
{
    char buffer[8192];
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, 0) > 0) {}
}

std::string Bound_Address(void)
{
    char dev[64], ip[32];
    if (Get_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, KELVARA_KEY_IF_DEV, sizeof dev, dev) <
            0 ||
        !dev[0])
        return "";
    int exists = 0, up = 0;
    if (Probe_Netif_Status(dev, &exists, &up) < 0 || !up) return "";
    if (Get_If_Ip(dev, ip, sizeof ip) != 0 || strcmp(ip, "0.0.0.0") == 0) return "";
    return ip;
}

/* Waits until fd is ready for events or the deadline (a monotonic time in
 * ms) has passed. */
static bool ready_by(int fd, short events, long long deadline)
{
    for (;;) {
        long long left = deadline - Monotonic_MSec();
        if (left <= 0) return false;
        struct pollfd p = {fd, events, 0};
        int n = poll(&p, 1, (int)left);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool Daemon_Answers(const std::string &address, int port, int timeout_ms)
{
    long long deadline = Monotonic_MSec() + timeout_ms;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, (struct sockaddr *)&to, sizeof to) == 0 || errno == EINPROGRESS;
    int err = 0;
    socklen_t len = sizeof err;
    ok = ok && ready_by(fd, POLLOUT, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    static const char k_szAsk[] = "GET /description.xml HTTP/1.0\r\n\r\n";
    ok = ok && send(fd, k_szAsk, sizeof k_szAsk - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof k_szAsk - 1);
    /* the status line is all that is looked at */
    char reply[16];
    size_t got = 0;
    while (ok && got < 12 && ready_by(fd, POLLIN, deadline)) {
        ssize_t n = recv(fd, reply + got, 12 - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    reply[got] = '\0';
    return ok && got == 12 && strncmp(reply, "HTTP/1.", 7) == 0 && strncmp(reply + 9, "200", 3) == 0;
}

/* Which connections are counted: those that play (have sent a stream's
   worth, the last of it within ms), or those that hold a stopping daemon
   (have sent a stream's worth, or have been open ms without asking
   anything). */
enum pick { PICK_PLAYING, PICK_HOLDING };

/* Does the socket whose tcp_info sock_diag gives count as pick asks? */
static bool picked(const struct inet_diag_msg *msg, int len, enum pick pick, int ms)
{
    for (const struct rtattr *a = (const struct rtattr *)(msg + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != INET_DIAG_INFO) continue;
        struct tcp_info info;
        memset(&info, 0, sizeof info);
        size_t have = RTA_PAYLOAD(a) < sizeof info ? RTA_PAYLOAD(a) : sizeof info;
        memcpy(&info, RTA_DATA(a), have);
        /* (kernels without the byte counts give none: the pace decides,
           and any connection holds) */
        bool counted = have >= offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
        bool stream = !counted || info.tcpi_bytes_acked >= PLAYING_MIN_BYTES;
        if (pick == PICK_PLAYING) return stream && info.tcpi_last_data_sent < (unsigned)ms;
        /* (the kernel counts the time since the last data received from
           the connection's start) */
        return stream || (info.tcpi_bytes_received == 0 && info.tcpi_last_data_recv >= (unsigned)ms);
    }
    return false;
}

/* The connections established to the local port that picked() picks. */
static int count_connections(int port, enum pick pick, int ms)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -errno;
    struct {
        struct nlmsghdr head;
        struct inet_diag_req_v2 req;
    } ask;
    memset(&ask, 0, sizeof ask);
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = 1u << 1; /* TCP_ESTABLISHED */
    ask.req.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &ask, sizeof ask, 0, (struct sockaddr *)&kernel, sizeof kernel) < 0) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    int count = 0;
    static char buffer[32768] __attribute__((aligned(NLMSG_ALIGNTO)));
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            count = got < 0 ? -errno : count;
            break;
        }
        int left = (int)got;
        for (const struct nlmsghdr *h = (const struct nlmsghdr *)buffer; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) goto done;
            if (h->nlmsg_type == NLMSG_ERROR) {
                count = -EIO;
                goto done;
            }
            const struct inet_diag_msg *msg = (const struct inet_diag_msg *)NLMSG_DATA(h);
            if (ntohs(msg->id.idiag_sport) == port &&
                picked(msg, (int)(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg)), pick, ms))
                count++;
        }
    }
done:
    close(fd);
    return count;
}

int Holding_Connections(int port, int idle_ms)
{
    return count_connections(port, PICK_HOLDING, idle_ms);
}

int Playing_Connections(int port, int quiet_ms)
{
    return count_connections(port, PICK_PLAYING, quiet_ms);
}
