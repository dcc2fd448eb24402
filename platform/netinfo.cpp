/* netinfo.cpp - the NAS's declared ports, device state, addresses, serial. */
#include "hostsvc.h"
#include "nasconf.h"
#include "fileio.h"
#include "paths.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Answers questions about the host: which interfaces the settings file declares, whether a device
// exists and runs, its IPv4 address, and the serial number. The declared list comes from the
// parsed settings, while state and address come from one ioctl each on a short-lived datagram
// socket. Nothing is kept between calls. copy_field cuts text to its destination and needs a size
// of at least 1, because size - 1 would wrap at 0.
static void copy_field(char *dst, size_t size, const char *src, size_t len)
{
    if (len >= size) len = size - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

int Get_Net_Info(_T_SYS_NET_INFO_ *info, _T_SYS_NETIF_INFO_ **table)
{
    if (!info || !table) return -EINVAL;
    info->netif_count = 0;
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(NAS_CONF_PATH, &tree);
    if (rc < 0) return rc;
    const char *list = NULL;
    rc = 0;
    if (Get_Sect_String_Pointer(tree, "Network", "Interfaces", &list) == 0) {
        const char *p = list;
        while (*p && info->netif_count < NASPLAT_MAX_NETIF) {
            const char *comma = strchr(p, ',');
            const char *e = comma ? comma : p + strlen(p);
            const char *b = p;
            while (b < e && isspace((unsigned char)*b)) b++;
            while (e > b && isspace((unsigned char)e[-1])) e--;
            if (e > b) {
                _T_SYS_NETIF_INFO_ *rec = (_T_SYS_NETIF_INFO_ *)calloc(1, sizeof *rec);
                if (!rec) {
                    rc = -ENOMEM;
                    break;
                }
                copy_field(rec->section, sizeof rec->section, b, (size_t)(e - b));
                const char *label = NULL;
                if (Get_Sect_String_Pointer(tree, rec->section, "Label", &label) == 0 && *label)
                    copy_field(rec->label, sizeof rec->label, label, strlen(label));
                else strcpy(rec->label, rec->section);
                table[info->netif_count++] = rec;
            }
            if (!comma) break;
            p = comma + 1;
        }
    }
    Release_Sect_List(tree);
    return rc;
}

/* Fills ifr for device; -ENODEV when the name cannot be a device name. */
static int prepare_ifreq(const char *device, struct ifreq *ifr)
{
    // IFNAMSIZ includes the terminator, so the strcpy below always fits.
    if (!device || !*device || strlen(device) >= IFNAMSIZ) return -ENODEV;
    memset(ifr, 0, sizeof *ifr);
    strcpy(ifr->ifr_name, device);
    return 0;
}

// Both results are zeroed first, so a failure reads as absent and down; either pointer may be
// NULL.
int Probe_Netif_Status(const char *device, int *first, int *second)
{
    if (first) *first = 0;
    if (second) *second = 0;
    struct ifreq ifr;
    int rc = prepare_ifreq(device, &ifr);
    if (rc < 0) return rc;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // errno is saved before close, which may change it.
    rc = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 ? 0 : -errno;
    close(fd);
    if (rc < 0) return rc;
    if (first) *first = 1;
    if (second) *second = (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING);
    return 0;
}

int Get_If_Ip(const char *device, char *buffer, int size)
{
    if (!buffer || size < INET_ADDRSTRLEN) return -EINVAL;
    buffer[0] = '\0';
    struct ifreq ifr;
    int rc = prepare_ifreq(device, &ifr);
    if (rc < 0) return rc;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        struct sockaddr_in sin;
        memcpy(&sin, &ifr.ifr_addr, sizeof sin);
        inet_ntop(AF_INET, &sin.sin_addr, buffer, (socklen_t)size);
    } else if (errno == EADDRNOTAVAIL) {
        // An existing device without an IPv4 address counts as success.
        strcpy(buffer, "0.0.0.0");
    } else {
        rc = -errno;
    }
    close(fd);
    return rc;
}

// A serial longer than the buffer is cut and still returns 0: with size 5, "ABC123" becomes
// "ABC1".
int Probe_Host_Serial_Number(int size, char *buffer)
{
    if (!buffer || size <= 0) return -EINVAL;
    buffer[0] = '\0';
    char *text = NULL;
    size_t len = 0;
    int rc = Read_Whole_File(NASPLAT_SERIAL_FILE, 4096, &text, &len);
    if (rc < 0) return rc;
    const char *b = text, *e = text + len;
    while (b < e && isspace((unsigned char)*b)) b++;
    while (e > b && isspace((unsigned char)e[-1])) e--;
    copy_field(buffer, (size_t)size, b, (size_t)(e - b));
    free(text);
    return 0;
}
