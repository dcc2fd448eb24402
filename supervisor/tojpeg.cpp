/* kelvara-tojpeg - JPEG copies of the photos TVs cannot show (HEIC, WebP:
 * what phones take), for the media server.
 *
 *   kelvara-tojpeg --keep COPIES FOLDER...
 *
 * Keeps under COPIES a JPEG of every such photo in the FOLDERs, at the
 * photo's own path with ".jpg" added (at most 1920x1080, turned upright),
 * made anew when the photo changes and taken away when it goes; it looks
 * again every KEEP_EVERY_S seconds, and runs until it is stopped.  The
 * media server watches COPIES and serves the copies as the photos: a TV
 * gets a JPEG of known length, which it may ask for in ranges (a stream
 * converted as it is sent has no length, and the server refuses ranges of
 * it).  It runs inside the media server's confinement, as its user.
 * ImageMagick does the work, writing to its standard output (given a path
 * it would put a file of its own at a temporary name).  A photo that
 * cannot be converted leaves one line on standard error (the media
 * server's log), once, until it changes. */
#include "child.h"
#include "kelvara.h"
#include "photocopies.h"
#include "system_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#define KEEP_EVERY_S 30

/* Writes the photo as a JPEG to fd.  0 when ImageMagick made it. */
static int convert_to(const char *photo, const char *coder, int fd)
{
    child_setup setup = {false, NULL, CHILD_KEEP, fd, CHILD_KEEP};
    pid_t pid = Fork_Child(&setup);
    if (pid < 0) return pid;
    if (pid == 0) {
        /* its temporary files go where the media server may write */
        setenv("MAGICK_TMPDIR", KELVARA_MT_HOME, 1);
        /* the coder named, whatever the file's name says; the photo's
           first picture only */
        std::string in = std::string(coder) + ":" + photo + "[0]";
        const char *args[] = {"convert",    "-quiet",   in.c_str(), "-auto-orient", "-resize",
                              "1920x1080>", "-quality", "90",       "jpeg:-",       NULL};
        execv("/usr/bin/convert", (char **)args);
        _exit(127);
    }
    return Wait_Child(pid) == 0 ? 0 : -EIO;
}

static int make_parents(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; at++) {
        std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    }
    return 0;
}

static std::string g_copies;                   /* COPIES, without a trailing '/' */
static std::vector<std::string> g_folders;     /* the FOLDERs, each with a trailing '/' */
static std::map<std::string, time_t> g_failed; /* photo → its time when it failed */

/* Folders NAS systems and desktop clients keep in shares for their own use
 * (recycle bins, snapshots, thumbnails), and hidden ones: the import script
 * passes over what is in them, so no copy is made of it. */
static const char *const k_aszSystemFolders[] = {KELVARA_SYSTEM_FOLDERS};

static bool passed_over(const char *name)
{
    if (name[0] == '.') return true;
    for (const char *folder : k_aszSystemFolders)
        if (strcmp(folder, name) == 0) return true;
    return false;
}

/* A photo's copy, made when it is missing or older than the photo. */
static int keep_copy(const char *path, const struct stat *st, int type, struct FTW *walk)
{
    if (type == FTW_D && walk->level > 0 && passed_over(path + walk->base)) return FTW_SKIP_SUBTREE;
    const char *coder = type == FTW_F && S_ISREG(st->st_mode) ? photo_copy_coder(path) : NULL;
    if (!coder) return FTW_CONTINUE;
    std::string copy = g_copies + path + ".jpg";
    struct stat have;
    if (stat(copy.c_str(), &have) == 0 && have.st_mtime >= st->st_mtime) return FTW_CONTINUE;
    auto failed = g_failed.find(path);
    if (failed != g_failed.end() && failed->second == st->st_mtime) return FTW_CONTINUE;
    std::string part = copy + ".part";
    int fd =
        make_parents(copy) == 0 ? open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
    int rc = fd < 0 ? -errno : convert_to(path, coder, fd);
    if (fd >= 0 && fsync(fd) != 0 && rc == 0) rc = -errno;
    if (fd >= 0) close(fd);
    if (rc == 0 && rename(part.c_str(), copy.c_str()) != 0) rc = -errno;
    if (rc == 0) {
        g_failed.erase(path);
        return FTW_CONTINUE;
    }
    unlink(part.c_str());
    g_failed[path] = st->st_mtime;
    fprintf(stderr, "kelvara-tojpeg: %s: could not be converted for TVs (%s)\n", path, strerror(-rc));
    return FTW_CONTINUE;
}

static bool in_folders(const std::string &photo)
{
    for (const std::string &f : g_folders)
        if (photo.compare(0, f.size(), f) == 0) return true;
    return false;
}

/* A copy whose photo is gone or no longer in a folder (or the piece of one
 * cut off) goes. */
static int drop_stale(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP) {
        if (strlen(path) > g_copies.size()) rmdir(path); /* (only when empty) */
        return 0;
    }
    if (type != FTW_F) return 0;
    size_t len = strlen(path);
    if (len > 5 && strcmp(path + len - 5, ".part") == 0) {
        unlink(path);
        return 0;
    }
    if (len <= g_copies.size() + 4 || strcmp(path + len - 4, ".jpg") != 0) return 0;
    std::string photo(path + g_copies.size(), len - g_copies.size() - 4);
    struct stat st;
    if (!in_folders(photo) || (lstat(photo.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))) unlink(path);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3 || strcmp(argv[1], "--keep") != 0 || argv[2][0] != '/') {
        fprintf(stderr, "kelvara-tojpeg: usage: kelvara-tojpeg --keep /COPIES FOLDER...\n");
        return 2;
    }
    g_copies = argv[2];
    while (g_copies.size() > 1 && g_copies.back() == '/') g_copies.pop_back();
    for (int i = 3; i < argc; i++)
        g_folders.push_back(std::string(argv[i]) + (argv[i][strlen(argv[i]) - 1] == '/' ? "" : "/"));
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        if (mkdir(g_copies.c_str(), 0755) != 0 && errno != EEXIST)
            fprintf(stderr, "kelvara-tojpeg: %s: %s\n", g_copies.c_str(), strerror(errno));
        for (int i = 3; i < argc; i++) nftw(argv[i], keep_copy, 16, FTW_PHYS | FTW_ACTIONRETVAL);
        nftw(g_copies.c_str(), drop_stale, 16, FTW_PHYS | FTW_DEPTH);
        sleep(KEEP_EVERY_S);
    }
}
