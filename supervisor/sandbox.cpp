/* sandbox.cpp - what the media server may see and open.  It follows
 * links, and lists and serves whatever a link in a share leads to that it
 * can read.  It runs in a file system of its own, a mount namespace whose
 * root holds only the shares (read-only, and no link in them is followed:
 * whoever writes a share cannot lead the daemon anywhere), its home (read
 * and write), its configuration and import script, the system's programs
 * and libraries and a few files of /etc and /dev.  The app's own folder is
 * hidden there even where it lies inside a tree of the system's, but for
 * those three.  Landlock, where the kernel has it, allows it to open only
 * those same places besides, and it cannot open IPv6 sockets: the server
 * would otherwise answer on every interface's IPv6 address, not only on
 * the one it binds. */
#include "sandbox.h"

#include "hostsvc.h"
#include "kelvara.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

/* The rights of Landlock's first version, which every kernel that has it
 * knows; what they do not cover (truncating, linking across folders) is
 * of no use to a reader anyway. */
#define FS_READ (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR)
#define FS_ALL                                                                                                         \
    (FS_READ | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |        \
     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |                        \
     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |                     \
     LANDLOCK_ACCESS_FS_MAKE_SYM)
/* what may be done to a file itself (a rule on a file takes no others) */
#define FILE_READ (LANDLOCK_ACCESS_FS_READ_FILE)
#define FILE_RW   (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE)

/* The system's programs and libraries (the daemon, its libraries, its web
 * pages and scripts, the transcoder), and the links by which the system
 * picks one of several of them (its math libraries among them). */
static const char *const k_aszSystemTrees[] = {"/usr", "/lib", "/lib32", "/lib64", "/bin", "/sbin", "/etc/alternatives",
                                               /* (the photo converter's limits of memory and size) */
                                               "/etc/ImageMagick-6",
                                               /* (the tree the app lies in, as /usr holds it on a NAS:
                                                  the same place again without a root of its own) */
                                               KELVARA_SYSROOT "/usr"};
/* The system's files it reads: of /etc the loader's cache, names, time
 * zone and file types, nothing else; the kernel's limit of watches. */
static const char *const k_aszSystemFiles[] = {
    "/etc/ld.so.cache", "/etc/localtime", "/etc/nsswitch.conf", "/etc/passwd",
    "/etc/group",       "/etc/hosts",     "/etc/host.conf",     "/etc/resolv.conf",
    "/etc/gai.conf",    "/etc/magic",     "/etc/mime.types",    "/proc/sys/fs/inotify/max_user_watches"};
static const char *const k_aszDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};

/* How a place is shown in the daemon's file system. */
enum place_kind {
    PLACE_SYSTEM, /* as it is */
    PLACE_SHARE,  /* with no link in it followed */
    PLACE_HIDDEN, /* an empty folder in its stead (nothing to open there) */
};

/* Every place the daemon may reach, with what it may do there. */
struct place {
    std::string path;
    uint64_t access;
    place_kind kind;
};

static std::vector<place> daemon_places(const daemon_sandbox *box)
{
    std::vector<place> out;
    for (const char *tree : k_aszSystemTrees)
        if (std::none_of(out.begin(), out.end(), [&](const place &p) { return p.path == tree; }))
            out.push_back({tree, FS_READ, PLACE_SYSTEM});
    for (const char *file : k_aszSystemFiles) out.push_back({file, FILE_READ, PLACE_SYSTEM});
    for (const char *device : k_aszDevices) out.push_back({device, FILE_RW, PLACE_SYSTEM});
    for (const std::string &share : box->shares) out.push_back({share, FS_READ, PLACE_SHARE});
    /* the app's folder (its settings, pending removals, log) is none of
       its business, but for its home (where its configuration has it make
       the transcoder's pipes too) and its files */
    out.push_back({KELVARA_APP_DIR, 0, PLACE_HIDDEN});
    out.push_back({KELVARA_MT_HOME, FS_ALL, PLACE_SYSTEM});
    out.push_back({KELVARA_MT_CONFIG, FILE_READ, PLACE_SYSTEM});
    out.push_back({KELVARA_MT_IMPORT, FILE_READ, PLACE_SYSTEM});
    out.push_back({KELVARA_MT_TOJPEG, FILE_READ | LANDLOCK_ACCESS_FS_EXECUTE, PLACE_SYSTEM});
    return out;
}

static int add_rule(int ruleset, const char *path, uint64_t access)
{
    if (!access) return 0;
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return 0; /* what is not there needs no rule */
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) access &= FILE_RW | LANDLOCK_ACCESS_FS_EXECUTE;
    struct landlock_path_beneath_attr rule = {access, fd};
    long rc = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    int err = errno;
    close(fd);
    return rc == 0 ? 0 : -err;
}

static bool within(const std::string &path, const std::string &dir)
{
    return dir == "/" ||
           (path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/'));
}

/* The shares' directories, from the NAS's settings (the daemon is shown
 * what a share's path leads to, at that path).  A share whose directory is
 * a link out of the other shares (to "/", or to a folder someone may swap)
 * is left out, by the platform's own rule: it would show the daemon what
 * no share holds, and the NAS refuses to scan it too. */
static std::vector<std::string> share_paths(void)
{
    std::vector<std::string> out;
    nas_share *list = NULL;
    int count = 0;
    if (List_Shares(&list, &count) < 0) return out;
    for (int i = 0; i < count; i++) {
        if (!list[i].leads_out) out.push_back(list[i].dir);
        else fprintf(stderr, "mediatomb: the share %s leads out of the shares; not served\n", list[i].name);
    }
    free(list);
    return out;
}

int Sandbox_Prepare(daemon_sandbox *box)
{
    box->shares = share_paths();
    return 0;
}

#if defined(__x86_64__)
#define OWN_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define OWN_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

/* No IPv6 socket, by any way there is to make one (another ABI's calls,
 * a ring of the kernel's that makes sockets past these checks): the
 * daemon listens on IPv6 only to every interface at once.  0 or -errno. */
static int refuse_ipv6(void)
{
#ifdef OWN_AUDIT_ARCH
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OWN_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __X32_SYSCALL_BIT
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0 ? 0 : -errno;
#else
    return 0;
#endif
}

int Sandbox_Enter(const daemon_sandbox *box)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
    int rc = refuse_ipv6();
    if (rc < 0) return rc;
    struct landlock_ruleset_attr attr = {FS_ALL};
    int ruleset = (int)syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return errno == ENOSYS || errno == EOPNOTSUPP ? 1 : -errno;
    for (const place &p : daemon_places(box))
        if (rc == 0) rc = add_rule(ruleset, p.path.c_str(), p.access);
    if (rc == 0 && syscall(__NR_landlock_restrict_self, ruleset, 0) != 0) rc = -errno;
    close(ruleset);
    return rc;
}

/* Where the new root is built: any directory serves, since the mount on
 * it is seen by this process alone (what lies below it is reached through
 * descriptors opened before). */
#define NEW_ROOT "/tmp"

/* Makes the directories of path below the new root; 0 or -errno. */
static int make_parents(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = NEW_ROOT + path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    }
    return 0;
}

/* Shows what fd stands for at path in the new root (read-only unless the
 * daemon may write there).  0, or -errno. */
static int bind_place(int fd, const place &p)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    std::string target = NEW_ROOT + p.path;
    int rc = make_parents(p.path);
    if (rc < 0) return rc;
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    } else {
        int made = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made < 0) return -errno;
        close(made);
    }
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (mount(source.c_str(), target.c_str(), NULL, MS_BIND | MS_REC, NULL) != 0) return -errno;
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_NOSUID | (S_ISCHR(st.st_mode) ? 0 : MS_NODEV);
    if (!(p.access & LANDLOCK_ACCESS_FS_WRITE_FILE)) flags |= MS_RDONLY;
    if (mount(NULL, target.c_str(), NULL, flags, NULL) != 0) return -errno;
    if (p.kind != PLACE_SHARE) return 0;
    /* no link in a share is followed, nor in what is mounted inside it */
    struct mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_NOSYMFOLLOW | MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    if (syscall(SYS_mount_setattr, AT_FDCWD, target.c_str(), AT_RECURSIVE, &attr, sizeof attr) == 0) return 0;
    if (errno != ENOSYS) return -errno;
    /* (a kernel before 5.12: the share's own mount at least) */
    return mount(NULL, target.c_str(), NULL, flags | MS_NOSYMFOLLOW, NULL) == 0 ? 0 : -errno;
}

/* An empty folder at p's path in the new root, in place of what is there
 * (left writable until the places within it are made).  0, or -errno. */
static int hide_place(const place &p)
{
    std::string target = NEW_ROOT + p.path;
    int rc = make_parents(p.path);
    if (rc < 0) return rc;
    if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    return mount("kelvara-hidden", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k") == 0
               ? 0
               : -errno;
}

int Sandbox_Mount(const daemon_sandbox *box)
{
    if (geteuid() != 0) return 1;
    std::vector<place> places = daemon_places(box);
    /* (a parent's place first, so that one within it is shown over it) */
    std::sort(places.begin(), places.end(), [](const place &a, const place &b) { return a.path < b.path; });
    if (unshare(CLONE_NEWNS) != 0) return errno == EPERM || errno == EINVAL ? 1 : -errno;
    /* nothing of what follows reaches the system's own mounts */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) return -errno;
    /* each place opened (in this namespace: a mount is bound only from
       its own) before anything hides it; a link among them (the system's
       /lib, /etc/localtime) is shown as what it leads to */
    std::vector<int> fds;
    for (const place &p : places) fds.push_back(open(p.path.c_str(), O_PATH | O_CLOEXEC));
    int rc = 0;
    if (mount("kelvara-media", NEW_ROOT, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64k") != 0) rc = -errno;
    for (size_t i = 0; rc == 0 && i < places.size(); i++)
        if (places[i].kind == PLACE_HIDDEN) rc = hide_place(places[i]);
        else if (fds[i] >= 0) rc = bind_place(fds[i], places[i]);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    /* files it must not read: a pipe in their stead, which it passes over
       as no file to import */
    if (rc == 0 && !box->unfit.empty() && mkfifo(NEW_ROOT "/.unfit", 0444) != 0) rc = -errno;
    for (size_t i = 0; rc == 0 && i < box->unfit.size(); i++) {
        const std::string &file = box->unfit[i];
        bool shown = std::any_of(box->shares.begin(), box->shares.end(),
                                 [&](const std::string &share) { return within(file, share) && file != share; });
        if (shown) mount(NEW_ROOT "/.unfit", (NEW_ROOT + file).c_str(), NULL, MS_BIND, NULL);
    }
    for (size_t i = 0; rc == 0 && i < places.size(); i++)
        if (places[i].kind == PLACE_HIDDEN &&
            mount(NULL, (NEW_ROOT + places[i].path).c_str(), NULL,
                  MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) != 0)
            rc = -errno;
    /* the daemon checks that its default temporary directory is there
       (it is given its home for what it writes) */
    if (rc == 0 && mkdir(NEW_ROOT "/tmp", 01777) != 0 && errno != EEXIST) rc = -errno;
    if (rc != 0) return rc;
    /* the new root becomes the root; the old one is let go of whole */
    if (chdir(NEW_ROOT) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 ||
        chdir("/") != 0)
        return -errno;
    if (mount(NULL, "/", NULL, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, NULL) != 0) return -errno;
    return 0;
}
