/* sandbox.cpp - what the media server may open.  It follows links, and
 * serves whatever a link in a share leads to that it can read; confined
 * with Landlock, it opens only the shares (read), its home (read and
 * write), its configuration and import script, the system's programs and
 * libraries and a few files of /etc: a link in a share to anything else
 * cannot be read, and so is never served. */
#include "sandbox.h"

#include "kelvara.h"
#include "nasconf.h"
#include "paths.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

/* The rights of Landlock's first version, which every kernel that has it
 * knows; what they do not cover (truncating, linking across folders) is
 * of no use to a reader anyway. */
#define FS_READ (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR)
#define FS_ALL                                                                                               \
    (FS_READ | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | \
     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |                 \
     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |             \
     LANDLOCK_ACCESS_FS_MAKE_SYM)
/* what may be done to a file itself (a rule on a file takes no others) */
#define FILE_READ (LANDLOCK_ACCESS_FS_READ_FILE)
#define FILE_RW (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE)

/* The system's programs and libraries (the daemon, its libraries, its web
 * pages and scripts, the transcoder). */
static const char *const k_aszSystemTrees[] = {"/usr", "/lib", "/lib32", "/lib64", "/bin", "/sbin"};
/* The system's files it reads: of /etc the loader's cache, names, time
 * zone and file types, nothing else; the kernel's limit of watches. */
static const char *const k_aszSystemFiles[] = {"/etc/ld.so.cache", "/etc/localtime", "/etc/nsswitch.conf",
                                               "/etc/passwd", "/etc/group", "/etc/hosts", "/etc/host.conf",
                                               "/etc/resolv.conf", "/etc/gai.conf", "/etc/magic",
                                               "/etc/mime.types", "/proc/sys/fs/inotify/max_user_watches"};
static const char *const k_aszDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};

static int add_rule(int ruleset, const char *path, uint64_t access)
{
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

/* The shares' directories, from the NAS's settings. */
static std::vector<std::string> share_paths(void)
{
    std::vector<std::string> out;
    _T_STR_SECT_NODE_ *tree = NULL;
    if (Read_Conf_File(NAS_CONF_PATH, &tree) < 0) return out;
    _T_STR_SECT_NODE_ *shares = Find_Sect_Node(tree, "Shares");
    for (const _T_STR_PAIR_NODE_ *p = shares ? shares->pairs : NULL; p; p = p->next)
        if (p->value && p->value[0] == '/') out.push_back(p->value);
    Release_Sect_List(tree);
    return out;
}

int Sandbox_Prepare(daemon_sandbox *box)
{
    box->shares = share_paths();
    return 0;
}

int Sandbox_Enter(const daemon_sandbox *box)
{
    struct landlock_ruleset_attr attr = {FS_ALL};
    int ruleset = (int)syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return errno == ENOSYS || errno == EOPNOTSUPP ? 1 : -errno;
    int rc = 0;
    for (const char *tree : k_aszSystemTrees)
        if (rc == 0) rc = add_rule(ruleset, tree, FS_READ);
    for (const char *file : k_aszSystemFiles)
        if (rc == 0) rc = add_rule(ruleset, file, FILE_READ);
    for (const char *device : k_aszDevices)
        if (rc == 0) rc = add_rule(ruleset, device, FILE_RW);
    for (const std::string &share : box->shares)
        if (rc == 0) rc = add_rule(ruleset, share.c_str(), FS_READ);
    /* its home (where its configuration has it make the transcoder's
       pipes too) and its files */
    if (rc == 0) rc = add_rule(ruleset, KELVARA_MT_HOME, FS_ALL);
    if (rc == 0) rc = add_rule(ruleset, KELVARA_MT_CONFIG, FILE_READ);
    if (rc == 0) rc = add_rule(ruleset, KELVARA_MT_IMPORT, FILE_READ);
    if (rc == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) rc = -errno;
    if (rc == 0 && syscall(__NR_landlock_restrict_self, ruleset, 0) != 0) rc = -errno;
    close(ruleset);
    return rc;
}
