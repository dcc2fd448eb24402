/* settings.cpp - the reader of the settings file, and its lock. */
#include "kelvara.h"
#include "boundary.h"
#include "scanpair.h"
#include "settings.h"
#include "lists.h"
#include "nasconf.h"
#include "hostsvc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// The order must match fields in read_global, which pairs the two arrays by index.
static const char *const k_apszGlobalText[] = {KELVARA_KEY_SERVER_NAME, KELVARA_KEY_UUID, KELVARA_KEY_IF_NAME,
                                               KELVARA_KEY_IF_DEV};

/* The kinds a folder's stored kinds text (NULL: none stored) names; all
 * three for none, or for a text that names none well. */
static int stored_media(const char *text)
{
    int media = text ? Parse_Scan_Media(text) : SCAN_MEDIA_ALL;
    // Parse_Scan_Media answers a malformed text with a negative code, which ends up as all kinds
    // here.
    return media > 0 ? media : SCAN_MEDIA_ALL;
}

/* Builds the Global record of tree as one block: record, then its strings. */
static int read_global(_T_STR_SECT_NODE_ *tree, _upnp_conf_ **conf)
{
    _T_STR_SECT_NODE_ *global = Find_Sect_Node(tree, KELVARA_SECTION_GLOBAL);
    if (!global) return ERR_NO_GLOBAL_SECTION;

    // A first pass adds up the room for the strings: each value with its terminator, or one byte
    // for a missing one. "nas", nothing, "eth0" and nothing need 4 + 1 + 5 + 1 = 11 bytes.
    size_t room = 0;
    for (const char *key : k_apszGlobalText) {
        const char *value;
        room += Get_Pair_String_Buffer(global->pairs, key, &value) == 0 ? strlen(value) + 1 : 1;
    }
    // The strings lie behind the record in the same block, so one free() releases everything and
    // the fields must not be freed singly.
    _upnp_conf_ *rec = (_upnp_conf_ *)calloc(1, sizeof *rec + room);
    if (!rec) return -ENOMEM;

    if (Get_Pair_Int32_Value(global->pairs, KELVARA_KEY_ENABLE, &rec->enable) < 0) rec->enable = 0;
    if (Get_Pair_Int32_Value(global->pairs, KELVARA_KEY_TRANSCODE, &rec->transcode) < 0) rec->transcode = 0;

    char *pos = (char *)(rec + 1);
    char **fields[] = {&rec->server_name, &rec->uuid, &rec->if_name, &rec->if_dev};
    for (int i = 0; i < 4; i++) {
        // len goes in as the room left and is then the step to the next string, so it has to count
        // the terminator. A missing key becomes an empty string with a step of 1.
        int len = (int)(room - (size_t)(pos - (char *)(rec + 1)));
        *fields[i] = pos;
        if (Get_Pair_String_Value(global->pairs, k_apszGlobalText[i], pos, &len) < 0) {
            *pos = '\0';
            len = 1;
        }
        pos += len;
    }
    *conf = rec;
    return 0;
}

/* Copies one page of the Autoscan pairs of tree. */
static int read_scan_list(_T_STR_SECT_NODE_ *tree, int start, int limit, _scan_pair_ **list, int *total)
{
    if (start < 0) return -EINVAL;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
    _T_STR_SECT_NODE_ *kinds = Find_Sect_Node(tree, SCAN_MEDIA_SECTION);
    scan_media_index media;
    // The index refers to the strings of tree without copying them, so tree has to stay alive
    // while it is used.
    scanpair_index_media(&media, kinds ? kinds->pairs : NULL);
    _scan_pair_ *head = NULL, **tail = &head;
    int count = 0, copied = 0;
    for (_T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next) {
        // count runs over all pairs, also those outside the page: start 2 and limit 2 on five
        // pairs copy indexes 2 and 3 and report a total of 5.
        int index = count++;
        if (index < start) continue;
        // A limit of 0 or less means no limit. Once the page is full, the walk goes on only if the
        // caller wants the total.
        if (limit > 0 && copied >= limit) {
            if (!total) break;
            continue;
        }
        _scan_pair_ *node = scanpair_new_node(p->key, p->value);
        if (!node) {
            Release_Upnp_Scan_List(head);
            return -ENOMEM;
        }
        node->media = scanpair_media_of(&media, p->key);
        *tail = node;
        tail = &node->next;
        copied++;
    }
    if (total) *total = count;
    *list = head;
    return 0;
}

int Get_Upnp_Conf(int start, int limit, _T_STR_SECT_NODE_ *sect_list, _upnp_conf_ **conf, _scan_pair_ **scan_list,
                  int *total)
{
    return boundary_call([&]() -> int {
        if (!conf && !scan_list) return -EINVAL;
        if (conf) *conf = NULL;
        if (scan_list) *scan_list = NULL;
        if (total) *total = 0;

        // own is set only when the tree is read here; a tree passed in as sect_list stays with the
        // caller.
        _T_STR_SECT_NODE_ *tree = sect_list, *own = NULL;
        if (!tree) {
            int rc = Read_Conf_File(KELVARA_CONF_PATH, &own);
            if (rc < 0) return rc;
            tree = own;
        }

        _upnp_conf_ *rec = NULL;
        int rc = conf ? read_global(tree, &rec) : 0;
        // Reached only when the Global record was read or not asked for. *scan_list is written on
        // success alone, so it is still NULL after an error.
        if (rc == 0 && scan_list) rc = read_scan_list(tree, start, limit, scan_list, total);
        // Both results hold copies of their strings, so the tree can go before they are returned.
        Release_Sect_List(own);
        if (rc < 0) {
            free(rec);
            if (total) *total = 0;
            return rc;
        }
        // Handed out only now, so that a failing scan list leaves *conf NULL and the record is
        // freed above.
        if (conf) *conf = rec;
        return 0;
    });
}

int Get_Upnp_Scan_Pair(const char *name, _scan_pair_ **pair)
{
    return boundary_call([&]() -> int {
        if (pair) *pair = NULL;
        if (!name || !pair) return -EINVAL;
        // Path and kinds are looked up in one call, so a single folder needs neither the whole
        // list nor an index.
        conf_lookup wanted[] = {{KELVARA_SECTION_AUTOSCAN, name, NULL, 0}, {SCAN_MEDIA_SECTION, name, NULL, 0}};
        int rc = Find_Conf_File_Values(KELVARA_CONF_PATH, wanted, 2);
        // With no value found, *pair stays NULL while rc may be 0, so callers must test the
        // pointer as well as the code.
        if (rc == 0 && wanted[0].value) {
            *pair = scanpair_new_node(name, wanted[0].value);
            if (!*pair) rc = -ENOMEM;
            else (*pair)->media = stored_media(wanted[1].value);
        }
        // The node has its own copy of the path, so both values are freed whatever the outcome.
        free(wanted[0].value);
        free(wanted[1].value);
        return rc;
    });
}

int g_iLockWaitMs = KELVARA_LOCK_WAIT;

int settings_read_global(const char *key, int size, char *buffer)
{
    return Get_Conf_File_String_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, key, size, buffer);
}

int settings_read_ui_password(char *buffer, int size)
{
    // settings_read_global takes size before buffer, the reverse of this function.
    return settings_read_global(KELVARA_KEY_UI_PASSWORD, size, buffer);
}

int settings_lock(int *handle)
{
    // Every failure of Get_File_Lock is reported as -ENOLCK, whatever its cause.
    return Get_File_Lock(KELVARA_CONF_PATH, g_iLockWaitMs, handle) == 0 ? 0 : -ENOLCK;
}

_scan_pair_ *scanpair_new_node(const char *name, const char *path)
{
    size_t nlen = strlen(name), plen = strlen(path);
    // The 2 extra bytes are the terminators; calloc has zeroed them, so the memcpy calls below
    // leave them out. For "Music" and "/vol", path starts 6 bytes after name and the strings take
    // 11 bytes.
    _scan_pair_ *node = (_scan_pair_ *)calloc(1, sizeof *node + nlen + plen + 2);
    if (!node) return NULL;
    node->name = (char *)(node + 1);
    node->path = node->name + nlen + 1;
    memcpy(node->name, name, nlen);
    memcpy(node->path, path, plen);
    node->media = SCAN_MEDIA_ALL;
    return node;
}

void Release_Upnp_Scan_List(_scan_pair_ *list)
{
    lists_free_nodes(list);
}

void scanpair_index_media(scan_media_index *index, _T_STR_PAIR_NODE_ *kinds)
{
    index->by_name.clear();
    // emplace leaves an existing key alone, which makes the first pair of a name count. Keys and
    // values point into kinds, which must outlive the index.
    for (const _T_STR_PAIR_NODE_ *p = kinds; p; p = p->next) index->by_name.emplace(p->key, p->value);
}

int scanpair_media_of(const scan_media_index *index, const char *name)
{
    auto hit = index->by_name.find(name);
    return stored_media(hit != index->by_name.end() ? hit->second : NULL);
}

/* The seven combinations in list form, indexed by their bits. */
static const char *const k_apszMediaText[] = {"",      "audio",       "video",       "audio,video",
                                              "photo", "audio,photo", "video,photo", "audio,video,photo"};

const char *Scan_Media_Text(int media)
{
    // The bits are the index: audio and photo together give 5, "audio,photo". Values outside the
    // table give an empty text.
    return media >= 1 && media <= SCAN_MEDIA_ALL ? k_apszMediaText[media] : "";
}

int Parse_Scan_Media(const char *text)
{
    return boundary_call([&]() -> int {
        // An empty text means all kinds, not none.
        if (!text || !*text) return SCAN_MEDIA_ALL;
        static const struct {
            const char *word;
            int bit;
        } k_aWords[] = {{"audio", SCAN_MEDIA_AUDIO}, {"video", SCAN_MEDIA_VIDEO}, {"photo", SCAN_MEDIA_PHOTO}};
        int media = 0;
        for (const char *p = text;;) {
            const char *end = strchr(p, ',');
            size_t len = end ? (size_t)(end - p) : strlen(p);
            int bit = 0;
            // Comparing lengths first rejects both "aud" and "audios". Case and blanks count, so
            // "Audio" or " video" match no word.
            for (const auto &w : k_aWords)
                if (len == strlen(w.word) && strncmp(p, w.word, len) == 0) bit = w.bit;
            // Unknown and repeated words fail the whole text. So does a trailing comma: "audio,"
            // leaves an empty last word, which has no bit.
            if (!bit || (media & bit)) return -EINVAL;
            media |= bit;
            if (!end) return media;
            p = end + 1;
        }
    });
}
