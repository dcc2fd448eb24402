/* keep.cpp - files the media server cannot take.  Gerbera 1.1.0 reads a
 * JPEG's metadata with exiv2 and does not catch what exiv2 throws: a JPEG
 * it cannot read (empty, cut short or still being written, not a JPEG at
 * all, not readable by its user) ends the daemon, and as it tries such a
 * file again at every start, for good.  After such an end the supervisor
 * looks for those photos with exiv2 itself, as the daemon's user.  And it
 * reads a file whole to take it in, taking nothing else in meanwhile: a
 * file it reads for too long (a huge one, a slow disk) holds up the whole
 * library.  Both are kept from the daemon (its sandbox shows no file
 * there) until they change. */
#include "keep.h"
#include "daemonuser.h"
#include "folders.h"

#include "fileio.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* How long the look for unfit photos may take in all. */
#define PHOTO_LOOK_MS 20000

bool Ended_On_A_Photo(const std::string &words)
{
    return words.find("Exiv2::") != std::string::npos;
}

/* Can the daemon's reader take the photo?  (What it throws is what ends
 * the daemon.) */
static bool exiv2_reads(const char *path)
{
    try {
        auto image = Exiv2::ImageFactory::open(std::string(path));
        if (!image.get()) return false;
        image->readMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

static std::vector<std::string> g_aJpegTypes;
static std::string *g_psFound;  /* where the walk notes what it finds */
static long long g_llLookUntil; /* when it stops */

static void add_record(std::string &out, const char *path, const struct stat &st)
{
    kept_file f;
    f.path = path;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.why = KEPT_UNREADABLE_PHOTO;
    out += kept_files_text({f});
}

static int look_at(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    const char *base = path + ftw->base;
    /* hidden files and folders are never imported */
    if (ftw->level > 0 && base[0] == '.') return type == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    if (type == FTW_F && S_ISREG(st->st_mode) && Has_Extension(base, g_aJpegTypes) && !exiv2_reads(path))
        add_record(*g_psFound, path, *st);
    return Monotonic_MSec() < g_llLookUntil ? FTW_CONTINUE : FTW_STOP;
}

/* Runs look (which leaves its findings in found) in a process of its own
 * with the daemon's identity and reads what it found. */
static int look_as_daemon(const daemon_user *user, void (*look)(void *, std::string *), void *arg,
                          std::vector<kept_file> &out)
{
    out.clear();
    struct job {
        void (*look)(void *, std::string *);
        void *arg;
    } j = {look, arg};
    std::string text;
    int rc = Read_As_Daemon_User(
        user,
        [](void *p, std::string *found) {
            const job *jb = (const job *)p;
            /* (its words would only fill the log) */
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            g_llLookUntil = Monotonic_MSec() + PHOTO_LOOK_MS;
            jb->look(jb->arg, found);
        },
        &j, &text);
    if (rc == 0) out = kept_files_parse(text);
    return rc;
}

static void walk_folders(void *arg, std::string *found)
{
    g_psFound = found;
    const auto *folders = (const std::vector<std::pair<std::string, std::string>> *)arg;
    for (const auto &f : *folders)
        if (!f.second.empty() &&
            nftw(f.second.c_str(), look_at, 32, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL) == FTW_STOP)
            break;
}

int Find_Unfit_Photos(const daemon_user *user, const std::vector<std::pair<std::string, std::string>> &folders,
                      std::vector<kept_file> &out)
{
    g_aJpegTypes = Taken_Extensions("image/jpeg");
    return look_as_daemon(user, walk_folders, (void *)&folders, out);
}

static void try_again(void *arg, std::string *found)
{
    for (const kept_file &p : *(const std::vector<kept_file> *)arg) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !exiv2_reads(p.path.c_str()))
            add_record(*found, p.path.c_str(), st);
    }
}

static bool unchanged(const kept_file &p, const struct stat &st)
{
    return st.st_size == p.size && st.st_mtim.tv_sec == p.mtime.tv_sec && st.st_mtim.tv_nsec == p.mtime.tv_nsec;
}

void Recheck_Kept_Files(const daemon_user *user, std::vector<kept_file> &list)
{
    std::vector<kept_file> kept, changed, again;
    for (const kept_file &p : list) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unchanged(p, st)) kept.push_back(p);
        else if (p.why == KEPT_UNREADABLE_PHOTO) changed.push_back(p);
    }
    if (!changed.empty() && look_as_daemon(user, try_again, &changed, again) == 0)
        kept.insert(kept.end(), again.begin(), again.end());
    list = kept;
}

bool Kept_File_Settled(const std::vector<kept_file> &list, int settle_s)
{
    time_t now = time(NULL);
    for (const kept_file &p : list) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) == 0 && !unchanged(p, st) && now - st.st_mtim.tv_sec >= settle_s) return true;
    }
    return false;
}

static bool within(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::vector<std::string> Daemon_Open_Files(pid_t daemon,
                                           const std::vector<std::pair<std::string, std::string>> &folders)
{
    std::vector<std::string> out;
    std::string fds = "/proc/" + std::to_string((int)daemon) + "/fd";
    DIR *d = opendir(fds.c_str());
    for (struct dirent *e; d && (e = readdir(d));) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || target[0] != '/') continue;
        target[n] = '\0';
        std::string path = target;
        bool scanned = std::any_of(folders.begin(), folders.end(), [&](const std::pair<std::string, std::string> &f) {
            std::string dir = f.second;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            return !dir.empty() && within(path, dir);
        });
        struct stat st;
        if (scanned && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    }
    if (d) closedir(d);
    return out;
}

static void ask_library(void *arg, std::string *found)
{
    const std::string &asked = *(const std::string *)arg;
    sqlite3 *db = NULL;
    sqlite3_stmt *q = NULL;
    std::string location = "F" + asked;
    if (sqlite3_open_v2(KELVARA_MT_DATABASE, &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT 1 FROM mt_cds_object WHERE location = ?1 LIMIT 1", -1, &q, NULL) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_bind_text(q, 1, location.c_str(), (int)location.size(), SQLITE_TRANSIENT);
        /* (the answer travels as a found record) */
        if (sqlite3_step(q) == SQLITE_ROW) {
            struct stat st;
            memset(&st, 0, sizeof st);
            add_record(*found, asked.c_str(), st);
        }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
}

bool In_Media_Library(const daemon_user *user, const std::string &path)
{
    std::vector<kept_file> found;
    /* (what cannot be asked counts as in it: nothing is kept on a guess) */
    return look_as_daemon(user, ask_library, (void *)&path, found) != 0 || !found.empty();
}

bool Kept_File_Now(const std::string &path, char why, kept_file *out)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->path = path;
    out->size = st.st_size;
    out->mtime = st.st_mtim;
    out->why = why;
    return true;
}
