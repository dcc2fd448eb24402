/* update.cpp - the one writer of the settings: changes, repairs,
 * regeneration of the media server's files and the share registration. */
#include "settings.h"
#include "boundary.h"
#include "update.h"
#include "confgen.h"
#include "daemonfiles.h"
#include "fileio.h"
#include "hex.h"
#include "hostsvc.h"
#include "nasconf.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#define SHARE_REGISTER_KEY "app#kelvara"
#define SHARE_NAME_SIZE    256

/* Everything one update holds, released on every way out. */
struct update_state {
    int lock;
    char temps[3][128]; /* the temporary copies this update writes */
    _T_STR_SECT_NODE_ *tree;
    bool borrowed; /* the tree is the caller's */
    _t_avail_if_ *ifs;
    _upnp_conf_ *record;
    char **shares;
    int share_count;
    const char *language; /* the TV's titles' language to store, or NULL */
};

static void release(update_state *st)
{
    if (st->lock >= 0) Release_File_Lock(st->lock);
    if (!st->borrowed) Release_Sect_List(st->tree);
    Release_Avail_If_List(st->ifs);
    free(st->record);
    for (int i = 0; i < st->share_count; i++) free(st->shares[i]);
    free(st->shares);
}

static bool missing_or_empty(_T_STR_PAIR_NODE_ *pairs, const char *key, int *lookup)
{
    const char *value = NULL;
    *lookup = Get_Pair_String_Buffer(pairs, key, &value);
    return *lookup == -ENOMSG || (*lookup == 0 && !*value);
}

/* Gives Global a Uuid and a web-interface password when they are missing. */
static int repair_secrets(_T_STR_SECT_NODE_ *global)
{
    int lookup;
    if (missing_or_empty(global->pairs, KELVARA_KEY_UUID, &lookup)) {
        uuid_t id;
        char text[37];
        uuid_generate(id);
        uuid_unparse_lower(id, text);
        int rc = Set_Pair_String_Value(&global->pairs, KELVARA_KEY_UUID, text);
        if (rc < 0) return rc;
    } else if (lookup != 0) {
        return lookup;
    }
    if (missing_or_empty(global->pairs, KELVARA_KEY_UI_PASSWORD, &lookup)) {
        unsigned char raw[16];
        if (RAND_bytes(raw, sizeof raw) != 1) return -EIO;
        char text[33];
        Hex_Encode(raw, sizeof raw, text);
        int rc = Set_Pair_String_Value(&global->pairs, KELVARA_KEY_UI_PASSWORD, text);
        if (rc < 0) return rc;
    } else if (lookup != 0) {
        return lookup;
    }
    return 0;
}

static int store_interface(_T_STR_SECT_NODE_ *global, const _t_avail_if_ *entry)
{
    int rc = Set_Pair_String_Value(&global->pairs, KELVARA_KEY_IF_NAME, entry->if_name);
    return rc < 0 ? rc : Set_Pair_String_Value(&global->pairs, KELVARA_KEY_IF_DEV, entry->if_dev);
}

static int apply_global(_T_STR_SECT_NODE_ *global, const _upnp_conf_ *conf, int mask, const _t_avail_if_ *ifs)
{
    int rc = 0;
    if (conf && (mask & UPNP_CONF_ENABLE))
        rc = Set_Pair_Integer_Value(&global->pairs, KELVARA_KEY_ENABLE, conf->enable);
    if (rc == 0 && conf && (mask & UPNP_CONF_TRANSCODE))
        rc = Set_Pair_Integer_Value(&global->pairs, KELVARA_KEY_TRANSCODE, conf->transcode);
    if (rc == 0 && conf && (mask & UPNP_CONF_SERVER_NAME))
        rc = Set_Pair_String_Value(&global->pairs, KELVARA_KEY_SERVER_NAME, conf->server_name ? conf->server_name : "");
    if (rc < 0) return rc;
    if (conf && (mask & UPNP_CONF_BIND_IF)) {
        const _t_avail_if_ *chosen = ifs;
        for (const _t_avail_if_ *i = ifs; i; i = i->next) {
            if (conf->if_name && strcasecmp(i->if_name, conf->if_name) == 0) {
                chosen = i;
                break;
            }
        }
        return store_interface(global, chosen);
    }
    int lookup;
    if (missing_or_empty(global->pairs, KELVARA_KEY_IF_DEV, &lookup) || lookup != 0)
        return store_interface(global, ifs);
    return 0;
}

static int apply_pairs(_T_STR_SECT_NODE_ **tree, const _scan_pair_ *pairs)
{
    if (!pairs) return 0;
    if (!Find_Sect_Node(*tree, KELVARA_SECTION_AUTOSCAN)) {
        int rc = Create_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
        if (rc < 0) return rc;
    }
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(*tree, KELVARA_SECTION_AUTOSCAN);
    for (const _scan_pair_ *p = pairs; p; p = p->next) {
        if (!p->name) return -EINVAL;
        int rc = Set_Pair_String_Value(&autoscan->pairs, p->name, p->path);
        if (rc < 0) return rc;
        /* a folder's kinds are written only when it serves fewer than all
           three: settings without any read as before, and a version that
           knows nothing of them keeps its folders.  A removal takes them
           along; media 0 (a list made without them) leaves them as they are. */
        if (p->path && p->media == 0) continue;
        bool restricted = p->path && p->media < SCAN_MEDIA_ALL;
        _T_STR_SECT_NODE_ *kinds = Find_Sect_Node(*tree, SCAN_MEDIA_SECTION);
        if (restricted && !kinds) {
            rc = Create_Sect_Node(tree, SCAN_MEDIA_SECTION);
            if (rc < 0) return rc;
            kinds = Find_Sect_Node(*tree, SCAN_MEDIA_SECTION);
        }
        if (kinds) rc = Set_Pair_String_Value(&kinds->pairs, p->name, restricted ? Scan_Media_Text(p->media) : NULL);
        if (rc < 0) return rc;
    }
    return 0;
}

/* Notes share name once in the update's list of shares in use (which has
 * room for one share per folder). */
static int note_share(update_state *st, const char *name)
{
    for (int i = 0; i < st->share_count; i++)
        if (strcmp(st->shares[i], name) == 0) return 0;
    char *copy = strdup(name);
    if (!copy) return -ENOMEM;
    st->shares[st->share_count++] = copy;
    return 0;
}

/* Leaves out of the Autoscan list, for as long as the media server's files
 * are generated, every folder whose path lies in no share (any more): a
 * symbolic link inside a share may since lead elsewhere.  Such a folder
 * stays in the settings.  all receives every pair in its order, for
 * restore_pairs.  The distinct shares of the folders served, in the order
 * first met, are noted for the share registration. */
static int keep_served_pairs(_T_STR_SECT_NODE_ *autoscan, update_state *st, std::vector<_T_STR_PAIR_NODE_ *> &all)
{
    for (_T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next) all.push_back(p);
    if (all.empty()) return 0;
    st->shares = (char **)calloc(all.size(), sizeof(char *));
    if (!st->shares) return -ENOMEM;
    _T_STR_PAIR_NODE_ *head = NULL, **tail = &head;
    for (_T_STR_PAIR_NODE_ *p : all) {
        char name[SHARE_NAME_SIZE];
        bool served = !p->value[0]; /* an empty value is no folder and stays */
        if (!served && Get_Share_Name_From_Path(1, p->value, sizeof name, name) >= 0) {
            served = true;
            int rc = note_share(st, name);
            if (rc < 0) return rc;
        }
        if (!served) continue;
        *tail = p;
        tail = &p->next;
    }
    *tail = NULL;
    autoscan->pairs = head;
    return 0;
}

static void restore_pairs(_T_STR_SECT_NODE_ *autoscan, const std::vector<_T_STR_PAIR_NODE_ *> &all)
{
    if (!autoscan) return;
    for (size_t i = 0; i < all.size(); i++) all[i]->next = i + 1 < all.size() ? all[i + 1] : NULL;
    autoscan->pairs = all.empty() ? NULL : all[0];
}

/* Renames the finished copy into place; the directory is synced after. */
static int replace(const char *temp, const char *live)
{
    if (rename(temp, live) != 0) return -errno;
    Sync_Parent_Dir(live);
    return 0;
}

/* Removes the temporary copies "<live>.tmp.<pid>" that updates of
 * processes no longer running left beside live (killed, or failed before
 * they could clean up); a running process's copy is left alone. */
static void remove_stale_temps(const char *live)
{
    std::string dir = live, prefix;
    size_t slash = dir.rfind('/');
    prefix = dir.substr(slash + 1) + ".tmp.";
    dir.erase(slash);
    DIR *d = opendir(dir.c_str());
    while (struct dirent *de = d ? readdir(d) : NULL) {
        const char *name = de->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char *digits = name + prefix.size();
        char *end;
        long pid = strtol(digits, &end, 10);
        if (end == digits || *end || pid <= 0 || pid == (long)getpid()) continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        unlink((dir + "/" + name).c_str());
    }
    if (d) closedir(d);
}

/* The media server reads the configuration and import script with the
 * rights of its user's group: they are given that group and mode 0640
 * before they take their place, so there is no moment at which it cannot
 * read them (nobody else can: the configuration holds its web-interface
 * password).  Where that user does not exist, or the change of group is
 * not allowed, they stay as written (the supervisor then fixes them
 * before it starts the daemon, or does not start it). */
static void share_with_daemon(const char *temp)
{
    daemon_user user = daemon_user_find();
    if (user.found && user.gid != 0) daemon_user_share_group(temp, &user);
}

static const char *const k_aLiveFiles[3] = {KELVARA_CONF_PATH, KELVARA_MT_CONFIG, KELVARA_MT_IMPORT};

static int run_update(update_state *st, _upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock)
{
    if (lock && settings_lock(&st->lock) != 0) return -ENOLCK;
    /* a change the media server could not take (it stops when its
       database cannot grow) is not made */
    long long free_kb = 0;
    if (Get_App_Free_Space_Kb(&free_kb) == 0 && free_kb < KELVARA_MIN_FREE_KB) return -ENOSPC;

    int pid = (int)getpid();
    for (int i = 0; i < 3; i++) {
        remove_stale_temps(k_aLiveFiles[i]);
        int n = snprintf(st->temps[i], sizeof st->temps[i], "%s.tmp.%d", k_aLiveFiles[i], pid);
        if (n < 0 || (size_t)n >= sizeof st->temps[i]) return -EOVERFLOW;
    }
    const char *temp_conf = st->temps[0], *temp_config = st->temps[1], *temp_import = st->temps[2];

    int rc = 0;
    if (!st->tree) {
        rc = Read_Conf_File(KELVARA_CONF_PATH, &st->tree);
        if (rc < 0) return rc;
    }
    _T_STR_SECT_NODE_ *global = Find_Sect_Node(st->tree, KELVARA_SECTION_GLOBAL);
    if (!global) return ERR_NO_GLOBAL_SECTION;
    rc = repair_secrets(global);
    if (rc < 0) return rc;

    rc = Get_Avail_If_List(&st->ifs);
    if (rc < 0) return rc;
    if (rc == 0) return -ENODEV; /* nothing to bind to: nothing is stored */

    rc = apply_global(global, conf, mask, st->ifs);
    /* (English, the titles' own language, is no key) */
    if (rc == 0 && st->language)
        rc = Set_Pair_String_Value(&global->pairs, KELVARA_KEY_LANGUAGE,
                                   strcmp(st->language, "en") == 0 ? NULL : st->language);
    if (rc == 0) rc = apply_pairs(&st->tree, pairs);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(st->tree, KELVARA_SECTION_AUTOSCAN);

    rc = Write_Conf_File(temp_conf, st->tree);
    if (rc < 0) return rc;
    rc = Get_Upnp_Conf(0, 0, st->tree, &st->record, NULL, NULL);
    if (rc < 0) return rc;
    if (!st->record) return -EINVAL;
    const char *password = "";
    Get_Pair_String_Buffer(global->pairs, KELVARA_KEY_UI_PASSWORD, &password);
    std::vector<_T_STR_PAIR_NODE_ *> all;
    rc = keep_served_pairs(autoscan, st, all);
    _T_STR_PAIR_NODE_ *scan = autoscan ? autoscan->pairs : NULL;
    _T_STR_SECT_NODE_ *kinds = Find_Sect_Node(st->tree, SCAN_MEDIA_SECTION);
    const char *language = NULL;
    if (Get_Pair_String_Buffer(global->pairs, KELVARA_KEY_LANGUAGE, &language) != 0) language = NULL;
    if (rc == 0) rc = confgen_import_script_in(scan, kinds ? kinds->pairs : NULL, language, temp_import);
    if (rc == 0) rc = Generate_Mediatomb_Config(scan, st->record, password, temp_config);
    restore_pairs(autoscan, all);
    if (rc != 0) return rc;
    share_with_daemon(temp_import);
    share_with_daemon(temp_config);

    /* (so that the server takes the change up even should this process
       be cut off before it has it reload) */
    char mark[32];
    int len = snprintf(mark, sizeof mark, "%d\n", pid);
    rc = Replace_Whole_File(KELVARA_MT_CHANGE, mark, (size_t)len, 0600);
    if (rc < 0) return rc;
    rc = replace(temp_conf, KELVARA_CONF_PATH);
    if (rc == 0) rc = replace(temp_import, KELVARA_MT_IMPORT);
    if (rc == 0) rc = replace(temp_config, KELVARA_MT_CONFIG);
    if (rc < 0) return rc;

    Set_Share_Register(SHARE_REGISTER_KEY, st->share_count, st->share_count ? st->shares : NULL);
    return 0;
}

int Update_Upnp_Conf(_upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock)
{
    return boundary_call([&]() -> int { return update_settings_tree(NULL, conf, mask, pairs, lock); });
}

static int update_with(_T_STR_SECT_NODE_ *tree, _upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock,
                       const char *language)
{
    update_state st;
    memset(&st, 0, sizeof st);
    st.lock = -1;
    st.tree = tree;
    st.borrowed = tree != NULL;
    st.language = language;
    int rc = run_update(&st, conf, mask, pairs, lock);
    /* a failed update takes its copies along (they hold the secrets too) */
    if (rc < 0)
        for (const char *temp : st.temps)
            if (temp[0]) unlink(temp);
    release(&st);
    return rc;
}

int update_settings_tree(_T_STR_SECT_NODE_ *tree, _upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock)
{
    if (!conf && !pairs) return -EINVAL;
    return update_with(tree, conf, mask, pairs, lock, NULL);
}

int Set_Tv_Language(const char *language, int lock)
{
    return boundary_call([&]() -> int {
        if (!Tv_Language_Known(language)) return -EINVAL;
        _upnp_conf_ none;
        memset(&none, 0, sizeof none);
        return update_with(NULL, &none, 0, NULL, lock, language);
    });
}
