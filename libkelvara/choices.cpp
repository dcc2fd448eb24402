/* choices.cpp - the directories a scan folder may be picked from: the
 * shares, and the subdirectories of a directory inside one. */
#include "kelvara.h"
#include "boundary.h"
#include "hostsvc.h"
#include "scanpair.h"
#include "scanpath.h"
#include "utf8dec.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
        _scan_pair_ *node = scanpair_new_node(item.first.c_str(), item.second.c_str());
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

/* Does name contain filter, ignoring the case of ASCII letters?  No filter
 * (NULL or empty) takes every name. */
static bool name_matches(const char *name, const char *filter)
{
    if (!filter || !*filter) return true;
    size_t n = strlen(filter);
    for (const char *p = name; *p; p++)
        if (strncasecmp(p, filter, n) == 0) return true;
    return false;
}

/* The declared shares whose directory exists and whose name matches
 * filter, in the order declared: the first limit of them into *list, how
 * many there are into *total. */
static int list_shares(const char *filter, int limit, _scan_pair_ **list, int *total)
{
    nas_share *shares = NULL;
    int count = 0;
    int rc = List_Shares(&shares, &count);
    if (rc < 0) return rc;
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < count; i++) {
        const nas_share &share = shares[i];
        if (!share.name[0] || !name_matches(share.name, filter) || !is_directory(share.dir)) continue;
        if ((int)items.size() < limit) items.emplace_back(share.name, share.dir);
        (*total)++;
    }
    free(shares);
    return build_list(items, list);
}

/* Where an open directory really is (its path as the kernel knows it):
 * checks on it cannot be fooled by a link swapped after it was opened. */
static std::string opened_path(int fd)
{
    char link[64], target[CHOICE_PATH_BUF];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, (size_t)n);
}

/* Does the directory open at fd lie in a share (in the one named within,
 * when given: a folder a link leads to from another share is no folder a
 * scan folder may be, so it is not offered)? */
static bool opened_in_share(int fd, const char *within = NULL)
{
    char share[CHOICE_PATH_BUF];
    std::string real = opened_path(fd);
    return !real.empty() && Get_Share_Name_From_Path(1, real.c_str(), sizeof share, share) == 0 &&
           (!within || strcmp(share, within) == 0);
}

/* The subdirectory name of the directory open at dir_fd, opened for the
 * checks (-1 when it is no directory). */
static int open_subdirectory(int dir_fd, const char *name)
{
    return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

/* Opens the directory at path, which must lie inside a share (the add's
 * share rule), as *d, with its canonical spelling in dir and its share's
 * name in share (CHOICE_PATH_BUF bytes).  0 or a negative code. */
static int open_choice_dir(const char *path, std::string &dir, char *share, DIR **d)
{
    *d = NULL;
    if (strlen(path) >= CHOICE_PATH_BUF) return -EINVAL;
    dir = scan_path_canonical(path);
    if (Get_Share_Name_From_Path(1, dir.c_str(), CHOICE_PATH_BUF, share) < 0 || Is_Share_Exist(share) != 1)
        return ERR_NO_SHARE;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;

    /* opened once; what is listed is what was opened, wherever a link in
       the path points by now, and only when that lies in a share */
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    if (!opened_in_share(fd)) {
        close(fd);
        return ERR_NO_SHARE;
    }
    *d = fdopendir(fd);
    if (!*d) {
        int e = errno;
        close(fd);
        return -e;
    }
    return 0;
}

int List_Scan_Files(const char *path, const char *filter, int limit, _scan_pair_ **list, int *total)
{
    return boundary_call([&]() -> int {
        if (list) *list = NULL;
        if (total) *total = 0;
        if (!path || !list || !total || limit < 0) return -EINVAL;
        std::string dir;
        char share[CHOICE_PATH_BUF];
        DIR *d = NULL;
        int rc = open_choice_dir(path, dir, share, &d);
        if (rc < 0) return rc;
        /* plain files only (a link is not followed), not hidden ones */
        const std::string prefix = dir == "/" ? dir : dir + "/";
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            if (e->d_name[0] == '.' || !Is_Utf8(e->d_name) || !name_matches(e->d_name, filter)) continue;
            struct stat st;
            if (prefix.size() + strlen(e->d_name) >= CHOICE_PATH_BUF ||
                fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        *total = (int)names.size();
        std::vector<std::pair<std::string, std::string>> items;
        for (size_t i = 0; i < names.size() && (int)i < limit; i++) items.emplace_back(names[i], prefix + names[i]);
        return build_list(items, list);
    });
}

int List_Scan_Choices(const char *path, const char *filter, int limit, _scan_pair_ **where, _scan_pair_ **list,
                      int *total)
{
    return boundary_call([&]() -> int {
        if (where) *where = NULL;
        if (list) *list = NULL;
        if (total) *total = 0;
        if (!list || !total || limit < 0) return -EINVAL;
        if (!path || !*path) return list_shares(filter, limit, list, total);
        std::string dir;
        char share[CHOICE_PATH_BUF];
        DIR *d = NULL;
        int rc = open_choice_dir(path, dir, share, &d);
        if (rc < 0) return rc;
        /* the names that may be directories: hidden entries ("." and ".." too)
           are not offered, nor names a request could not carry back */
        const std::string prefix = dir == "/" ? dir : dir + "/";
        std::vector<std::pair<std::string, unsigned char>> names;
        while (struct dirent *e = readdir(d)) {
            if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
            if (e->d_name[0] == '.' || !Is_Utf8(e->d_name) || !name_matches(e->d_name, filter)) continue;
            if (prefix.size() + strlen(e->d_name) >= CHOICE_PATH_BUF) continue;
            names.emplace_back(e->d_name, e->d_type);
        }
        std::sort(names.begin(), names.end());

        /* a subdirectory (or a link to one) that leads out of all shares is
           no choice; a link to a folder of another share is listed as the
           owner's file manager shows it, with the path of the folder it
           leads to (the one an add takes).  Judged on the directory
           actually opened, as the add judges the path it is given.  Past
           the listed ones only what may lead elsewhere is opened, to be
           counted. */
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto &n : names) {
            bool listed = (int)items.size() < limit;
            std::string place = prefix + n.first;
            if (listed || n.second != DT_DIR) {
                int sub_fd = open_subdirectory(dirfd(d), n.first.c_str());
                if (sub_fd < 0) continue;
                bool inside = opened_in_share(sub_fd, share), elsewhere = !inside && opened_in_share(sub_fd);
                if (elsewhere) place = opened_path(sub_fd);
                close(sub_fd);
                if (!inside && !elsewhere) continue;
            }
            if (listed) items.emplace_back(n.first, place);
            (*total)++;
        }
        closedir(d);

        int count = build_list(items, list);
        if (count < 0 || !where) return count;
        *where = scanpair_new_node(share, dir.c_str());
        if (!*where) {
            Release_Upnp_Scan_List(*list);
            *list = NULL;
            return -ENOMEM;
        }
        return count;
    });
}
