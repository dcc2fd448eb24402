/* netwatch.cpp - noticing link and address changes through rtnetlink. */
#include "netwatch.h"

#include "hostsvc.h"
#include "kelvara.h"
#include "nasconf.h"

#include <linux/netlink.h>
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
    // Ends when recv returns -1 on the emptied queue, which needs the socket's SOCK_NONBLOCK: a
    // blocking one would stall the supervisor here.
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

std::string Bound_Address(void)
{
    char dev[64], ip[32];
    if (Get_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, "IfDev", sizeof dev, dev) < 0 || !dev[0])
        return "";
    int exists = 0, up = 0;
    if (Probe_Netif_Status(dev, &exists, &up) < 0 || !up) return "";
    if (Get_If_Ip(dev, ip, sizeof ip) != 0 || strcmp(ip, "0.0.0.0") == 0) return "";
    return ip;
}
