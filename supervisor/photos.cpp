/* photos.cpp - photos the media server cannot take.  Gerbera 1.1.0 reads
 * a JPEG's metadata with exiv2 and does not catch what exiv2 throws: a
 * JPEG it cannot read (empty, cut short or still being written, not a
 * JPEG at all, not readable by its user) ends the daemon, and as it tries
 * such a file again at every start, for good.  After such an end the
 * supervisor looks for those photos with exiv2 itself, as the daemon's
 * user, and keeps them from the daemon (its sandbox shows no file there)
 * until they change. */
#include "photos.h"
#include "daemonuser.h"
#include "folders.h"

#include "fileio.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <exiv2/exiv2.hpp>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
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
static std::string g_sFound; /* the walk's findings, as they go down the pipe */
static long long g_llLookUntil;

static void add_record(std::string &out, const char *path, const struct stat &st)
{
    char head[64];
    snprintf(head, sizeof head, "%lld\t%lld\t%ld\t", (long long)st.st_size, (long long)st.st_mtim.tv_sec,
             (long)st.st_mtim.tv_nsec);
    out += head;
    out += path;
    out += '\0';
}

static bool is_jpeg_name(const char *base)
{
    const char *dot = strrchr(base, '.');
    if (!dot || dot == base) return false;
    for (const std::string &ext : g_aJpegTypes)
        if (strcasecmp(ext.c_str(), dot + 1) == 0) return true;
    return false;
}

static int look_at(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    const char *base = path + ftw->base;
    /* hidden files and folders are never imported */
    if (ftw->level > 0 && base[0] == '.') return type == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    if (type == FTW_F && S_ISREG(st->st_mode) && is_jpeg_name(base) && !exiv2_reads(path)) add_record(g_sFound, path, *st);
    return Monotonic_MSec() < g_llLookUntil ? FTW_CONTINUE : FTW_STOP;
}

static std::vector<unfit_photo> parse_records(const std::string &text)
{
    std::vector<unfit_photo> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        std::string record = text.substr(at, end - at);
        at = end + 1;
        long long size = 0, sec = 0;
        long nsec = 0;
        int used = 0;
        if (sscanf(record.c_str(), "%lld\t%lld\t%ld\t%n", &size, &sec, &nsec, &used) != 3 || used <= 0) continue;
        unfit_photo p;
        p.path = record.substr((size_t)used);
        p.size = (off_t)size;
        p.mtime.tv_sec = (time_t)sec;
        p.mtime.tv_nsec = nsec;
        if (!p.path.empty() && p.path[0] == '/') out.push_back(p);
    }
    return out;
}

static std::string records_of(const std::vector<unfit_photo> &list)
{
    std::string out;
    for (const unfit_photo &p : list) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_size = p.size;
        st.st_mtim = p.mtime;
        add_record(out, p.path.c_str(), st);
    }
    return out;
}

/* Runs look (which fills g_sFound) in a process of its own with the
 * daemon's identity and reads what it found. */
static int look_as_daemon(const daemon_user *user, void (*look)(void *), void *arg, std::vector<unfit_photo> &out)
{
    out.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && user->found && Become_Daemon_User(user) != 0) _exit(1);
        /* (its words would only fill the log) */
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        g_sFound.clear();
        g_llLookUntil = Monotonic_MSec() + PHOTO_LOOK_MS;
        look(arg);
        size_t done = 0;
        while (done < g_sFound.size()) {
            ssize_t n = write(fds[1], g_sFound.data() + done, g_sFound.size() - done);
            if (n <= 0) _exit(1);
            done += (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while (pid > 0 && ((n = read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(chunk, (size_t)n);
    close(fds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -ECHILD;
    out = parse_records(text);
    return 0;
}

static void walk_folders(void *arg)
{
    const auto *folders = (const std::vector<std::pair<std::string, std::string>> *)arg;
    for (const auto &f : *folders)
        if (!f.second.empty() && nftw(f.second.c_str(), look_at, 32, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL) == FTW_STOP)
            break;
}

int Find_Unfit_Photos(const daemon_user *user, const std::vector<std::pair<std::string, std::string>> &folders,
                      std::vector<unfit_photo> &out)
{
    g_aJpegTypes = Taken_Extensions("image/jpeg");
    return look_as_daemon(user, walk_folders, (void *)&folders, out);
}

static void try_again(void *arg)
{
    for (const unfit_photo &p : *(const std::vector<unfit_photo> *)arg) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !exiv2_reads(p.path.c_str()))
            add_record(g_sFound, p.path.c_str(), st);
    }
}

static bool unchanged(const unfit_photo &p, const struct stat &st)
{
    return st.st_size == p.size && st.st_mtim.tv_sec == p.mtime.tv_sec && st.st_mtim.tv_nsec == p.mtime.tv_nsec;
}

void Recheck_Unfit_Photos(const daemon_user *user, std::vector<unfit_photo> &list)
{
    std::vector<unfit_photo> kept, changed, again;
    for (const unfit_photo &p : list) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        (unchanged(p, st) ? kept : changed).push_back(p);
    }
    if (!changed.empty() && look_as_daemon(user, try_again, &changed, again) == 0)
        kept.insert(kept.end(), again.begin(), again.end());
    list = kept;
}

bool Unfit_Photo_Settled(const std::vector<unfit_photo> &list, int settle_s)
{
    time_t now = time(NULL);
    for (const unfit_photo &p : list) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) == 0 && !unchanged(p, st) && now - st.st_mtim.tv_sec >= settle_s) return true;
    }
    return false;
}

std::vector<unfit_photo> Read_Unfit_Photos(void)
{
    char *text = NULL;
    size_t len = 0;
    if (Read_Whole_File(KELVARA_MT_UNFIT, 4 * 1024 * 1024, &text, &len) != 0) return {};
    std::vector<unfit_photo> out = parse_records(std::string(text, len));
    free(text);
    return out;
}

int Write_Unfit_Photos(const std::vector<unfit_photo> &list)
{
    if (list.empty()) return unlink(KELVARA_MT_UNFIT) == 0 || errno == ENOENT ? 0 : -errno;
    std::string text = records_of(list);
    return Replace_Whole_File(KELVARA_MT_UNFIT, text.data(), text.size(), 0600);
}
