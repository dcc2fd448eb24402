/* shares.cpp - the NAS's shares, share registration, read-only volumes. */
#include "hostsvc.h"
#include "nasconf.h"
#include "fileio.h"
#include "paths.h"
#include "statefile.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

/* The absolute path normalised; false for a relative one or one with a
 * "." or ".." component. */
static bool normalise(const char *path, std::string &out)
{
    out.clear();
    return path && path[0] == '/' && Normalise_Path(path, PATH_DOTS_REFUSED, out);
}

static bool within(const std::string &path, const std::string &dir)
{
    if (dir == "/") return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

/* Where a normalised path leads (see Resolve_Path). */
static bool resolve(const std::string &path, std::string &out)
{
    char buf[PATH_MAX];
    if (Resolve_Path(path.c_str(), buf, sizeof buf) != 0) return false;
    out = buf;
    return true;
}

/* The declared shares, as read from /etc/nas.conf: name, directory as
 * spelled (normalised) and as resolved.  Kept while the file stays the same,
 * so that an update that looks up many folders reads it once. */
struct share_entry {
    std::string name, dir, real;
    bool leads_out = false; /* its directory is a link to outside the other shares */
};

struct share_table {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    std::vector<share_entry> entries;
};

static int load_shares(share_table &t)
{
    struct stat st;
    if (stat(NAS_CONF_PATH, &st) != 0) {
        t.valid = false;
        return -errno;
    }
    if (t.valid && t.dev == st.st_dev && t.ino == st.st_ino && t.size == st.st_size &&
        t.mtime.tv_sec == st.st_mtim.tv_sec && t.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return 0;
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(NAS_CONF_PATH, &tree);
    if (rc < 0) {
        t.valid = false;
        return rc;
    }
    t.entries.clear();
    _T_STR_SECT_NODE_ *shares = Find_Sect_Node(tree, "Shares");
    for (_T_STR_PAIR_NODE_ *p = shares ? shares->pairs : NULL; p; p = p->next) {
        share_entry e;
        char real_dir[PATH_MAX];
        if (!normalise(p->value, e.dir) || !realpath(e.dir.c_str(), real_dir)) continue;
        e.name = p->key;
        e.real = real_dir;
        t.entries.push_back(e);
    }
    Release_Sect_List(tree);
    /* a share that is a link is held by another share that is none */
    std::vector<bool> link;
    for (const share_entry &e : t.entries) {
        struct stat own;
        link.push_back(lstat(e.dir.c_str(), &own) == 0 && S_ISLNK(own.st_mode));
    }
    for (size_t i = 0; i < t.entries.size(); i++) {
        bool held = !link[i];
        for (size_t j = 0; !held && j < t.entries.size(); j++)
            held = j != i && !link[j] && within(t.entries[i].real, t.entries[j].real);
        t.entries[i].leads_out = !held;
    }
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.size = st.st_size;
    t.mtime = st.st_mtim;
    t.valid = true;
    return 0;
}

/* Where path, which lies in the share's directory as spelled, leads.  The
 * share's directory is resolved once per reading of the shares; below it,
 * only when a component is a symbolic link is the whole path resolved
 * again.  (A missing component ends the walk: the rest stays as spelled,
 * as Resolve_Path leaves it.) */
static bool resolve_below(const share_entry &e, const std::string &path, std::string &out)
{
    out = e.real == "/" ? "" : e.real;
    size_t at = e.dir == "/" ? 0 : e.dir.size();
    while (at < path.size()) {
        size_t next = path.find('/', at + 1);
        if (next == std::string::npos) next = path.size();
        out.append(path, at, next - at);
        at = next;
        struct stat st;
        if (lstat(out.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return resolve(path, out);
            out.append(path, at, std::string::npos);
            return true;
        }
        if (S_ISLNK(st.st_mode)) return resolve(path, out);
    }
    if (out.empty()) out = "/";
    return true;
}

/* The shares as last read (read again when the file has changed). */
static share_table s_table;

int Get_Share_Name_From_Path(int mode, const char *path, int size, char *buffer)
{
    if (mode != 1 || !buffer || size <= 0) return -EINVAL;
    buffer[0] = '\0';
    std::string norm;
    if (!path || strlen(path) >= PATH_MAX || !normalise(path, norm)) return -ENOENT;
    int rc = load_shares(s_table);
    if (rc < 0) return rc;
    std::string real_path;
    bool resolved = false;
    for (const share_entry &e : s_table.entries) {
        if (!within(norm, e.dir)) continue;
        if (e.leads_out) {
            if (e.name.size() >= (size_t)size) return -EOVERFLOW;
            strcpy(buffer, e.name.c_str());
            return -EXDEV;
        }
        if (!resolved && !(resolved = resolve_below(e, norm, real_path))) break;
        if (!within(real_path, e.real)) continue;
        if (e.name.size() >= (size_t)size) return -EOVERFLOW;
        strcpy(buffer, e.name.c_str());
        return 0;
    }
    return -ENOENT;
}

int List_Shares(nas_share **list, int *count)
{
    if (!list || !count) return -EINVAL;
    *list = NULL;
    *count = 0;
    int rc = load_shares(s_table);
    if (rc < 0) return rc;
    /* one block: the records, then their texts */
    size_t size = s_table.entries.size() * sizeof(nas_share);
    for (const share_entry &e : s_table.entries) size += e.name.size() + e.dir.size() + 2;
    char *block = (char *)malloc(size ? size : 1);
    if (!block) return -ENOMEM;
    nas_share *out = (nas_share *)block;
    char *text = block + s_table.entries.size() * sizeof(nas_share);
    for (size_t i = 0; i < s_table.entries.size(); i++) {
        const share_entry &e = s_table.entries[i];
        out[i].name = strcpy(text, e.name.c_str());
        text += e.name.size() + 1;
        out[i].dir = strcpy(text, e.dir.c_str());
        text += e.dir.size() + 1;
        out[i].leads_out = e.leads_out ? 1 : 0;
    }
    *list = out;
    *count = (int)s_table.entries.size();
    return 0;
}

int Is_Share_Exist(const char *name)
{
    if (!name) return -EINVAL;
    const char *dir;
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(NAS_CONF_PATH, &tree);
    if (rc >= 0) rc = Get_Sect_String_Pointer(tree, "Shares", name, &dir) == 0 ? 1 : 0;
    Release_Sect_List(tree);
    return rc;
}

int Get_Share_Path(const char *name, char *buffer, int size)
{
    if (!name || !buffer || size <= 0) return -EINVAL;
    buffer[0] = '\0';
    int rc = Get_Conf_File_String_Value(NAS_CONF_PATH, "Shares", name, size, buffer);
    return rc == -ENOMSG ? -ENOENT : rc;
}

struct share_record {
    const char *key;
    int count;
    char **names;
};

static bool is_key(const _T_STR_SECT_NODE_ *s, const void *key)
{
    return strcmp(s->name, (const char *)key) == 0;
}

static int record_shares(_T_STR_SECT_NODE_ **tree, void *arg)
{
    const share_record *r = (const share_record *)arg;
    Drop_Sect_Nodes(tree, is_key, r->key); /* the earlier record of this key */
    if (r->count == 0) return 0;
    int rc = Create_Sect_Node(tree, r->key);
    _T_STR_SECT_NODE_ *s = Find_Sect_Node(*tree, r->key);
    for (int i = 0; rc == 0 && i < r->count; i++) {
        char index[16];
        snprintf(index, sizeof index, "%d", i + 1);
        rc = Set_Pair_String_Value(&s->pairs, index, r->names[i] ? r->names[i] : "");
    }
    return rc;
}

int Set_Share_Register(const char *key, int count, char **names)
{
    if (!key || count < 0 || (count > 0 && !names)) return -EINVAL;
    share_record r = {key, count, names};
    return Edit_State_File(NASPLAT_SHARE_REG_FILE, record_shares, &r);
}

int Is_File_System_Readonly(const char *path)
{
    if (!path) return -EINVAL;
    struct statvfs st;
    if (statvfs(path, &st) != 0) return -errno;
    return (st.f_flag & ST_RDONLY) ? 1 : 0;
}

int Get_Free_Space_Kb(const char *path, long long *kb)
{
    if (!path || !kb) return -EINVAL;
    *kb = 0;
    struct statvfs st;
    if (statvfs(path, &st) != 0) return -errno;
    *kb = (long long)((unsigned long long)st.f_bavail * st.f_frsize / 1024);
    return 0;
}
