/* netif.cpp - the network interfaces the media server may bind to. */
#include "kelvara.h"
#include "boundary.h"
#include "lists.h"
#include "nasconf.h"
#include "hostsvc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Appends one node (one block: node, label, device) at *tail. */
static int Append_New_Avail_If_Node(_t_avail_if_ **tail, const char *label, const char *dev)
{
    if (!tail || !label || !dev) return -EINVAL;
    size_t llen = strlen(label), dlen = strlen(dev);
    // Node and both strings share one block, so if_name and if_dev must not be freed on their own.
    // The 2 extra bytes are the terminators: "LAN1" and "eth0" need 4 + 4 + 2 bytes after the
    // node.
    _t_avail_if_ *node = (_t_avail_if_ *)malloc(sizeof *node + llen + dlen + 2);
    if (!node) return -ENOMEM;
    node->next = NULL;
    node->if_name = (char *)(node + 1);
    node->if_dev = node->if_name + llen + 1;
    memcpy(node->if_name, label, llen + 1);
    memcpy(node->if_dev, dev, dlen + 1);
    *tail = node;
    return 0;
}

// Returns the number of nodes, 0 with *if_list NULL when no interface qualifies. On a negative
// code no partial list is handed out.
int Get_Avail_If_List(_t_avail_if_ **if_list)
{
    return boundary_call([&]() -> int {
        if (!if_list) return -EINVAL;
        *if_list = NULL;
        // Zeroed so that the loop at the end passes NULL, which free ignores, for slots never
        // filled.
        _T_SYS_NETIF_INFO_ *table[NASPLAT_MAX_NETIF] = {};

        _T_STR_SECT_NODE_ *nas = NULL;
        int rc = Read_Nas_Conf(&nas);
        if (rc < 0) return rc;

        _t_avail_if_ *head = NULL, **tail = &head;
        int count = 0;
        _T_SYS_NET_INFO_ info = {0};
        rc = Get_Net_Info(&info, table);
        if (rc >= 0) {
            rc = 0;
            int n = info.netif_count < NASPLAT_MAX_NETIF ? info.netif_count : NASPLAT_MAX_NETIF;
            for (int i = 0; i < n && rc == 0; i++) {
                const char *dev;
                // An interface with no record or no configured name is skipped without failing the
                // call, as rc stays 0.
                if (!table[i] || Get_Sect_String_Pointer(nas, table[i]->section, "Name", &dev) < 0) continue;
                rc = Append_New_Avail_If_Node(tail, table[i]->label, dev);
                if (rc == 0) {
                    tail = &(*tail)->next;
                    count++;
                }
            }
        }
        const char *wifi;
        // A negative rc from above, whether from Get_Net_Info or a failed append, skips Wifi1 too
        // and falls through to the cleanup.
        if (rc == 0 && Get_Sect_String_Pointer(nas, "Wifi1", "Name", &wifi) == 0) {
            int first = 0, second = 0;
            if (Probe_Netif_Status(wifi, &first, &second) >= 0 && second) {
                rc = Append_New_Avail_If_Node(tail, "Wifi1", wifi);
                if (rc == 0) count++;
            }
        }

        // The nodes hold copies of the strings, so the tree and the records can go now, on success
        // and failure alike.
        Release_Sect_List(nas);
        for (_T_SYS_NETIF_INFO_ *rec : table) free(rec);
        if (rc < 0) {
            Release_Avail_If_List(head);
            return rc;
        }
        *if_list = head;
        return count;
    });
}

void Release_Avail_If_List(_t_avail_if_ *if_list)
{
    lists_free_nodes(if_list);
}
