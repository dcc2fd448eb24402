/* choices.cpp - the directories a scan folder may be picked from: the
 * shares, and the subdirectories of a directory inside one. */
#include "kelvara.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "scanpair.h"
#include "scanpath.h"
#include "utf8dec.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#define CHOICE_PATH_BUF 4096

static bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Appends the nodes to *list in order; on failure frees them all. */
static int build_list(const std::vector<std::pair<std::string, std::string>> &items, _scan_pair_ **list)
{
    _scan_pair_ **tail = list;
    for (const auto &item : items) {
        _scan_pair_ *node = New_Scan_Pair_Node(item.first.c_str(), item.second.c_str());
        if (!node) {
            Release_Upnp_Scan_List(*list);
            *list = NULL;
            return -ENOMEM;
        }
        *tail = node;
        tail = &node->next;
    }
    return (int)items.size();
}

/* The declared shares whose directory exists, in the order declared. */
static int list_shares(_scan_pair_ **list)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(KELVARA_NAS_CONF, &tree);
    if (rc < 0) return rc;
    std::vector<std::pair<std::string, std::string>> items;
    _T_STR_SECT_NODE_ *shares = Find_Sect_Node(tree, "Shares");
    for (_T_STR_PAIR_NODE_ *p = shares ? shares->pairs : NULL; p; p = p->next) {
        std::string dir = Canonical_Scan_Path(p->value);
        if (p->key[0] && dir[0] == '/' && is_directory(dir)) items.emplace_back(p->key, dir);
    }
    Release_Sect_List(tree);
    return build_list(items, list);
}

int List_Scan_Choices(const char *path, _scan_pair_ **where, _scan_pair_ **list)
{
    if (where) *where = NULL;
    if (list) *list = NULL;
    if (!list) return -EINVAL;
    if (!path || !*path) return list_shares(list);
    if (strlen(path) >= CHOICE_PATH_BUF) return -EINVAL;

    std::string dir = Canonical_Scan_Path(path);
    char share[CHOICE_PATH_BUF];
    if (Get_Share_Name_From_Path(1, dir.c_str(), sizeof share, share) < 0 || Is_Share_Exist(share) != 1)
        return ERR_NO_SHARE;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;

    DIR *d = opendir(dir.c_str());
    if (!d) return -errno;
    std::vector<std::pair<std::string, std::string>> items;
    const std::string prefix = dir == "/" ? dir : dir + "/";
    char inner[CHOICE_PATH_BUF];
    while (struct dirent *e = readdir(d)) {
        /* hidden entries ("." and ".." too) are not offered, nor names a
           request could not carry back */
        if (e->d_name[0] == '.' || !Is_Utf8(e->d_name)) continue;
        std::string sub = prefix + e->d_name;
        if (sub.size() >= CHOICE_PATH_BUF || !is_directory(sub)) continue;
        /* a link that leads out of the share is no choice */
        if (Get_Share_Name_From_Path(1, sub.c_str(), sizeof inner, inner) < 0) continue;
        items.emplace_back(e->d_name, sub);
    }
    closedir(d);
    std::sort(items.begin(), items.end());

    int count = build_list(items, list);
    if (count < 0 || !where) return count;
    *where = New_Scan_Pair_Node(share, dir.c_str());
    if (!*where) {
        Release_Upnp_Scan_List(*list);
        *list = NULL;
        return -ENOMEM;
    }
    return count;
}
