/*
 * kelvara-setup - run by the app package on install and upgrade.
 *
 *   kelvara-setup -install   seed the settings: server enabled, named after
 *                            the NAS, bound to its first interface, the
 *                            shares "Media" and "Music" as scan folders
 *   kelvara-setup -upgrade   migrate the interface label of older versions
 *                            and regenerate the media server's files
 *
 * Prints nothing; the exit value is 0 or the negative result (modulo 256).
 */
#include "kelvara.h"
#include "hostsvc.h"
#include "nasconf.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define DEFAULT_SERVER_NAME "Varnel NAS"
#define DEFAULT_LABEL "LAN1"
#define NAME_BUFFER 513

static int add_share(const char *share, char *buffer)
{
    int rc = Get_Share_Path(share, buffer, NAME_BUFFER);
    if (rc < 0) return rc;
    return Add_Upnp_Scan_Pair(share, buffer, 1, 2);
}

static int install(void)
{
    char buffer[NAME_BUFFER];
    const char *name = DEFAULT_SERVER_NAME;
    if (Get_Conf_File_String_Value(KELVARA_NAS_CONF, "Basic", "Hostname", NAME_BUFFER, buffer) >= 0)
        name = buffer;
    _t_avail_if_ *ifs = NULL;
    const char *label = Get_Avail_If_List(&ifs) > 0 ? ifs->if_name : DEFAULT_LABEL;

    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.enable = 1;
    record.transcode = 0;
    record.server_name = (char *)name;
    record.if_name = (char *)label;
    int rc = Update_Upnp_Conf(&record, UPNP_CONF_ENABLE | UPNP_CONF_TRANSCODE |
                                           UPNP_CONF_SERVER_NAME | UPNP_CONF_BIND_IF,
                              NULL, 1);
    Release_Avail_If_List(ifs);
    /* without an interface to bind to nothing can be stored */
    if (rc == -ENODEV) return rc;

    add_share("Media", buffer);
    return add_share("Music", buffer);
}

/* Interface labels of older versions and their present form. */
static const struct {
    const char *old_label, *label;
} k_aLabels[] = {{"Lan1", "LAN1"}, {"Lan2", "LAN2"}, {"Lagg1", "LAN 1+2"}};

static int upgrade(void)
{
    char *stored = NULL;
    int length = 0;
    const char *label = NULL;
    if (Get_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "IfName", &length, &stored) < 0) {
        label = DEFAULT_LABEL;
    } else {
        for (const auto &l : k_aLabels)
            if (strcmp(stored, l.old_label) == 0) label = l.label;
    }
    if (label) {
        /* under the settings lock, so no concurrent change is lost */
        int lock = -1;
        if (Get_File_Lock(KELVARA_CONF_PATH, KELVARA_LOCK_WAIT, &lock) == 0) {
            Set_Conf_File_String_Value(KELVARA_CONF_PATH, "Global", "IfName", label);
            Release_File_Lock(lock);
        }
    }
    free(stored);

    _upnp_conf_ record;
    memset(&record, 0, sizeof record);
    record.enable = 1;
    return Update_Upnp_Conf(&record, UPNP_CONF_ENABLE, NULL, 1);
}

int main(int argc, char **argv)
{
    if (argc < 2) return -EINVAL;
    if (strcasecmp(argv[1], "-install") == 0) return install();
    if (strcasecmp(argv[1], "-upgrade") == 0) return upgrade();
    return -EINVAL;
}
