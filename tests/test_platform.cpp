/* The host services and web sessions of the platform layer. */
#include "child.h"
#include "daemon.h"
#include "fileio.h"
#include "hostsvc.h"
#include "nasconf.h"
#include "session.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// The fixture for tests that keep files below At(). The tests declared with plain TEST use none
// and go without it.
class Platform : public ::testing::Test {
protected:
    void SetUp() override { Reset_Root(); }
};

/* A child that takes the lock, reports through a pipe and then waits. */
pid_t child_holding_lock(const std::string &path)
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        // Has the kernel kill the child if the test dies first; otherwise it would sit in pause()
        // and hold the lock for good.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int h;
        // The outcome goes to the parent as one byte, since an expectation failing in the child
        // would not be counted in the parent.
        char ok = Get_File_Lock(path.c_str(), 0, &h) == 0 ? 'y' : 'n';
        if (write(fds[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // and not block forever.
    close(fds[1]);
    char ok = 0;
    // Waits until the child has tried for the lock, so the caller never races it. The caller has
    // to kill and reap the child.
    EXPECT_EQ(1, read(fds[0], &ok, 1));
    close(fds[0]);
    EXPECT_EQ('y', ok);
    return pid;
}

TEST_F(Platform, LockExcludesOthersAndDiesWithItsHolder)
{
    std::string path = At("/etc/locked.conf");
    Write_File(path, "[A]\n");
    pid_t holder = child_holding_lock(path);

    // Starts as a plausible descriptor to show that a failure sets it to -1.
    int h = 5;
    EXPECT_EQ(-ETIMEDOUT, Get_File_Lock(path.c_str(), 100, &h));
    EXPECT_EQ(-1, h);

    /* replacing the file by a rename does not free the lock */
    Write_File(path + ".new", "[B]\n");
    // The path now names another inode. A lock that hung on the old one would let the next call
    // through.
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    EXPECT_EQ(-ETIMEDOUT, Get_File_Lock(path.c_str(), 0, &h));

    // SIGKILL gives the holder no chance to clean up, so the lock has to go by the process ending.
    kill(holder, SIGKILL);
    waitpid(holder, NULL, 0);
    ASSERT_EQ(0, Get_File_Lock(path.c_str(), 1000, &h));
    EXPECT_GE(h, 0);
    /* a second holder in the same process is excluded too */
    int h2;
    // A lock owned by the process, such as a classic fcntl() record lock, would be granted a
    // second time here.
    EXPECT_EQ(-ETIMEDOUT, Get_File_Lock(path.c_str(), 0, &h2));
    EXPECT_EQ(0, Release_File_Lock(h));
    ASSERT_EQ(0, Get_File_Lock(path.c_str(), 0, &h2));
    Release_File_Lock(h2);
    // -1 is what a failed Get_File_Lock() leaves behind; releasing it is an error and nothing
    // more.
    EXPECT_EQ(-EBADF, Release_File_Lock(-1));
}

TEST_F(Platform, ProcessCheckAndReloadByName)
{
    std::string pid_file = At("/var/run/test.pid");
    int pid = 0;
    EXPECT_EQ(-ESRCH, Check_Process(pid_file.c_str(), &pid));
    // 0 and -1 matter most: kill() takes them for a whole process group and for every process it
    // may signal, so they must never pass as a process id.
    for (const char *bad : {"", "0", "-1", "abc"}) {
        Write_File(pid_file, bad);
        EXPECT_EQ(-ESRCH, Check_Process(pid_file.c_str(), &pid)) << bad;
    }

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    if (child == 0) {
        // The kernel keeps 15 characters of a process name; this one has 14 and is not cut, so the
        // lookup by name can match.
        prctl(PR_SET_NAME, "kv-reload-test");
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // An ignored SIGHUP is inherited through fork(), and the child would then survive the
        // reload that is meant to end it.
        signal(SIGHUP, SIG_DFL);
        close(fds[0]);
        // Sent only after the name and the signal are set, so the parent cannot look for the child
        // too early.
        if (write(fds[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char c;
    ASSERT_EQ(1, read(fds[0], &c, 1));
    close(fds[0]);
    Write_File(pid_file, std::to_string(child) + "\n");
    EXPECT_EQ(0, Check_Process(pid_file.c_str(), &pid));
    EXPECT_EQ(child, pid);

    /* by name and program: another program's process of that name is left */
    char self[4096] = "";
    // readlink() adds no NUL; the zeroed buffer and the byte held back provide it. The child was
    // forked without an exec and so runs this same program.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(1, Is_Process_Of(child, self));
    EXPECT_EQ(0, Is_Process_Of(child, "/bin/sh"));
    int parent = 0;
    EXPECT_EQ(0, Get_Parent_Process(child, &parent));
    EXPECT_EQ(getpid(), parent);
    // The name matches but the program does not, so no process is signalled, and the check that
    // follows finds the child still alive.
    EXPECT_EQ(0, Reload_Process_Of("kv-reload-test", "/bin/sh"));
    EXPECT_EQ(0, Check_Process(pid_file.c_str(), &pid));

    EXPECT_EQ(1, Reload_Process_Of("kv-reload-test", self));
    int status = 0;
    // Reaps the child as well as reading its status; until then it would remain as a zombie.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    EXPECT_EQ(-ESRCH, Check_Process(pid_file.c_str(), &pid));
    EXPECT_EQ(0, Reload_Process_Of("kv-reload-test", self));
    EXPECT_EQ(0, Is_Process_Of(child, self));
    EXPECT_EQ(-ESRCH, Get_Parent_Process(child, &parent));
}

TEST_F(Platform, ZombieCountsAsGone)
{
    pid_t child = fork();
    if (child == 0) _exit(0);
    /* until it has ended, left unreaped */
    siginfo_t info = {};
    // WNOWAIT waits for the end but leaves the child a zombie. A plain wait would remove it, and
    // the check would then only see an unused process id.
    ASSERT_EQ(0, waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT));
    std::string pid_file = At("/var/run/z.pid");
    Write_File(pid_file, std::to_string(child));
    int pid = 0;
    // Sending signal 0 to a zombie still succeeds, so Check_Process() needs more than that to
    // answer -ESRCH.
    EXPECT_EQ(-ESRCH, Check_Process(pid_file.c_str(), &pid));
    waitpid(child, NULL, 0);
}

/* A child gets the descriptors it is given and none other of ours, and
 * its end is told as it was: an exit status, 127 for a program that could
 * not be run, -ECHILD for a signal. */
TEST(Child, GetsWhatItIsGivenAndIsWaitedFor)
{
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2() clears close-on-exec on the copy, so this descriptor would reach the child unless
    // Run_Child() keeps it out. The fixed number makes it easy to find in the listing.
    int leak = dup2(null, 40); /* (not close-on-exec) */
    close(null);
    ASSERT_EQ(40, leak);
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    child_setup setup = {false, NULL, CHILD_NULL, out[1], CHILD_NULL};
    // Lists the child's open descriptors, then reads from an empty input, so "empty" is printed,
    // and ends with a status that no ordinary failure here would give.
    char *const argv[] = {(char *)"sh", (char *)"-c", (char *)"ls /proc/self/fd; read line || echo empty; exit 3",
                          NULL};
    // The child has ended before its output is read, so that output must fit into the pipe's
    // buffer; a longer one would leave both sides waiting.
    EXPECT_EQ(3, Run_Child("/bin/sh", argv, NULL, &setup));
    // As long as this write end is open, the read loop below never sees the end of the output.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(out[0]);
    /* 0, 1, 2 and the one ls reads the list through; stdin was /dev/null */
    EXPECT_EQ(std::string::npos, ("\n" + text).find("\n40\n")) << text;
    EXPECT_NE(std::string::npos, text.find("empty")) << text;
    close(leak);

    char *const none[] = {(char *)"none", NULL};
    EXPECT_EQ(127, Run_Child("/no/such/program", none, NULL, NULL));
    // Returns twice, as fork() does, so the child's branch must end in _exit() and not run on into
    // the test.
    pid_t pid = Fork_Child(NULL);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pause();
        _exit(0);
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(-ECHILD, Wait_Child(pid));
    // The first call has already reaped the child. Waiting again must fail with the same code and
    // not block.
    EXPECT_EQ(-ECHILD, Wait_Child(pid));
}

TEST_F(Platform, TemplateTextGrowsAndFlushes)
{
    std::string tpl = At("/etc/t.default");
    Write_File(tpl, "a@X@b@Y@c");
    O_TEXT_FILE text;
    // A failed attach leaves the object usable: the next line attaches it to a real file.
    EXPECT_EQ(-ENOENT, text.Attach(At("/etc/none").c_str(), 0, 0));
    ASSERT_EQ(0, text.Attach(tpl.c_str(), 0, 0));
    // The template is 9 bytes long and the new text 10000, so the cache has to grow and move what
    // follows the marker.
    EXPECT_EQ(0, text.Replace("@X@", std::string(10000, 'x').c_str()));
    EXPECT_EQ(0, text.Replace("@Y@", ""));
    // The marker has been replaced already. The error lets a caller notice a template that lacks
    // an expected marker.
    EXPECT_EQ(-ENOENT, text.Replace("@Y@", "again"));
    std::string out = At("/etc/t.out");
    ASSERT_EQ(0, Flush_Text_Cache(out.c_str(), text.cache));
    EXPECT_EQ("a" + std::string(10000, 'x') + "bc", Read_File(out));
    struct stat st;
    stat(out.c_str(), &st);
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Platform, NetInfoFollowsNasConf)
{
    // The list has a blank after one comma, Lan2 has no Label and Lagg1 has no Name; all three
    // must still be reported, in the order of the list.
    Write_File(At("/etc/nas.conf"), "[Network]\nInterfaces=Lan1, Lan2,Lagg1\n"
                                    "[Lan1]\nLabel=LAN1\nName=eth0\n[Lan2]\nName=eth1\n"
                                    "[Lagg1]\nLabel=LAN 1+2\n");
    _T_SYS_NET_INFO_ info;
    // Cleared so that the loop below can free each slot: the unused ones stay NULL, which free()
    // accepts. The records in use belong to the caller.
    _T_SYS_NETIF_INFO_ *table[NASPLAT_MAX_NETIF] = {};
    ASSERT_EQ(0, Get_Net_Info(&info, table));
    ASSERT_EQ(3, info.netif_count);
    EXPECT_STREQ("LAN1", table[0]->label);
    EXPECT_STREQ("Lan1", table[0]->section);
    EXPECT_STREQ("Lan2", table[1]->label); /* no Label: the section's name */
    EXPECT_STREQ("LAN 1+2", table[2]->label);
    for (auto *rec : table) free(rec);

    int first, second;
    EXPECT_EQ(0, Probe_Netif_Status("lo", &first, &second));
    EXPECT_EQ(1, first);
    EXPECT_EQ(-ENODEV, Probe_Netif_Status("kv-no-such0", &first, &second));
    char ip[32];
    EXPECT_EQ(0, Get_If_Ip("lo", ip, sizeof ip));
    EXPECT_STREQ("127.0.0.1", ip);
    EXPECT_NE(0, Get_If_Ip("kv-no-such0", ip, sizeof ip));

    char serial[17];
    // No serial number file has been written yet, so the probe has to fail.
    EXPECT_LT(Probe_Host_Serial_Number(sizeof serial, serial), 0);
    Write_File(At("/sys/class/dmi/id/product_serial"), "  SN-0123456789ABCDEFGH \n");
    ASSERT_EQ(0, Probe_Host_Serial_Number(sizeof serial, serial));
    // The blanks around the text go first, then it is cut to the 16 characters that fit beside the
    // NUL. A long serial number is shortened here, not refused.
    EXPECT_STREQ("SN-0123456789ABC", serial);
}

/* One spelling of a path, its dots kept, refused or taken out. */
TEST(NormalisePath, OneSpellingWhateverTheDots)
{
    // Only whole components count as dots, so .b and ..c pass even where dots are refused. When
    // they are resolved, /a/b/../c/./d/ drops b at the .. and skips the single dot, giving /a/c/d;
    // a .. with nothing left to remove is dropped, so /../../x becomes /x.
    struct {
        const char *path;
        path_dots dots;
        bool ok;
        const char *out;
    } cases[] = {
        {"/a//b/", PATH_DOTS_KEPT, true, "/a/b"},
        {"//", PATH_DOTS_KEPT, true, "/"},
        {"/", PATH_DOTS_REFUSED, true, "/"},
        {"a//b/", PATH_DOTS_KEPT, true, "a/b"},
        {"", PATH_DOTS_KEPT, true, ""},
        {"/a/./b/../", PATH_DOTS_KEPT, true, "/a/./b/.."},
        {"/a/./b", PATH_DOTS_REFUSED, false, ""},
        {"/a//..", PATH_DOTS_REFUSED, false, ""},
        {"/a//.b/..c/", PATH_DOTS_REFUSED, true, "/a/.b/..c"},
        {"/a/b/../c/./d/", PATH_DOTS_RESOLVED, true, "/a/c/d"},
        {"/../../x", PATH_DOTS_RESOLVED, true, "/x"},
        {"/a/..", PATH_DOTS_RESOLVED, true, "/"},
        {"a/../../b", PATH_DOTS_RESOLVED, true, "b"},
        {"/Müsic/ Jazz /", PATH_DOTS_RESOLVED, true, "/Müsic/ Jazz "},
    };
    for (const auto &c : cases) {
        // A refused path must clear the result, so that a caller that ignores the return value
        // does not go on with an old path.
        std::string out = "stale";
        EXPECT_EQ(c.ok, Normalise_Path(c.path, c.dots, out)) << c.path;
        EXPECT_EQ(c.out, out) << c.path << " (" << c.dots << ")";
        // A path is plain exactly when normalising it succeeds and changes nothing: "/" is, "//"
        // is not, and neither is a refused one.
        EXPECT_EQ(c.ok && out == c.path, Is_Plain_Path(c.path, c.dots)) << c.path;
    }
    std::string out = "stale";
    EXPECT_FALSE(Normalise_Path(NULL, PATH_DOTS_KEPT, out));
    EXPECT_EQ("", out);
}

TEST_F(Platform, SharePathsCannotBeFooled)
{
    std::string v = At("/volume1");
    mkdir((v + "/Music").c_str(), 0755);
    mkdir((v + "/Music/Rock").c_str(), 0755);
    mkdir((v + "/Private").c_str(), 0755);
    // This link leads from one share into another. It must be refused all the same, because the
    // path would be taken for Music while the files are in Private.
    ASSERT_EQ(0, symlink((v + "/Private").c_str(), (v + "/Music/escape").c_str()));
    ASSERT_EQ(0, symlink((v + "/Music/Rock").c_str(), (v + "/Music/inside").c_str()));
    ASSERT_EQ(0, symlink((v + "/Music").c_str(), (v + "/Linked").c_str()));
    /* a share that is a link out of the shares: the whole host */
    ASSERT_EQ(0, symlink("/", (v + "/Root").c_str()));
    Write_File(v + "/Music/Rock/song.mp3", "");
    Write_File(At("/etc/nas.conf"), "[Shares]\nMusic=" + v + "/Music\nPrivate=" + v + "/Private\nLinked=" + v +
                                        "/Linked\nRoot=" + v + "/Root\n");

    // Folders that do not exist yet still belong to their share. Music/New/escape is one of them
    // and has nothing to do with the link named escape directly in Music. Musicals only begins
    // like a share's name, and paths with dots are refused even when they would end in a share.
    struct {
        std::string path;
        const char *share; /* NULL: in no share */
    } cases[] = {
        {v + "/Root", NULL},
        {v + "/Root/etc", NULL},
        {v + "/Music", "Music"},
        {v + "/Music/", "Music"},
        {v + "/Music/Rock", "Music"},
        {v + "/Music/New/Folder", "Music"},
        {v + "/Music/inside", "Music"},
        {v + "/Music/Rock/song.mp3/x", "Music"},
        {v + "/Music/New/escape", "Music"},
        {v + "/Linked/Rock", "Linked"},
        {v + "/Linked/escape", NULL},
        {v + "/Private/x", "Private"},
        {v + "/Music/../Private", NULL},
        {v + "/Music/./Rock", NULL},
        {v + "/Music/escape", NULL},
        {v + "/Music/escape/deeper", NULL},
        {v + "/Musicals", NULL},
        {"relative/Music", NULL},
        {"", NULL},
    };
    for (const auto &c : cases) {
        char buf[4096];
        // The name is written to buf on success, so it is compared only in the cases that expect a
        // share.
        int rc = Get_Share_Name_From_Path(1, c.path.c_str(), sizeof buf, buf);
        if (c.share) {
            EXPECT_EQ(0, rc) << c.path;
            EXPECT_STREQ(c.share, buf) << c.path;
        } else {
            EXPECT_LT(rc, 0) << c.path;
        }
    }
    /* that one is named, so that the owner learns which share is wrong */
    char buf[64];
    EXPECT_EQ(-EXDEV, Get_Share_Name_From_Path(1, (v + "/Root/etc").c_str(), sizeof buf, buf));
    EXPECT_STREQ("Root", buf);
    EXPECT_EQ(1, Is_Share_Exist("Music"));
    // Share names are compared with their case.
    EXPECT_EQ(0, Is_Share_Exist("music"));
    char path[513];
    EXPECT_EQ(0, Get_Share_Path("Music", path, sizeof path));
    EXPECT_EQ(v + "/Music", path);
    EXPECT_LT(Get_Share_Path("Media", path, sizeof path), 0);
    EXPECT_EQ(0, Is_File_System_Readonly(At("/etc").c_str()));
    // Failure is a negative number, which a plain truth test would take for read-only; callers
    // have to compare.
    EXPECT_LT(Is_File_System_Readonly(At("/no/such").c_str()), 0);

    /* the list of shares: in order, each as one spelling, the one leading
       out marked, one whose folder is missing left out */
    Write_File(At("/etc/nas.conf"), "[Shares]\nRoot=" + v + "/Root\nMusic=" + v + "//Music/\nGone=" + v +
                                        "/Gone\nLinked=" + v + "/Linked\n");
    // Both start with values that the call has to replace.
    nas_share *list = NULL;
    int count = -1;
    ASSERT_EQ(0, List_Shares(&list, &count));
    std::vector<std::string> seen;
    for (int i = 0; i < count; i++)
        seen.push_back(std::string(list[i].name) + "=" + list[i].dir + (list[i].leads_out ? " out" : ""));
    // A single free() releases the whole list, so the names and folders are copied into strings
    // first.
    free(list);
    // Linked is not marked, since it leads to the folder of another share, and it is listed under
    // its own path, not the link's target. The doubled and trailing slashes of Music are gone.
    EXPECT_EQ((std::vector<std::string>{"Root=" + v + "/Root out", "Music=" + v + "/Music", "Linked=" + v + "/Linked"}),
              seen);
}

TEST_F(Platform, ShareRegistrationReplacesAndClears)
{
    char a[] = "Music", b[] = "Movies";
    char *names[] = {a, b};
    // The names are stored under the keys 1, 2 and so on in a section for the application, so
    // Movies is found under 2.
    ASSERT_EQ(0, Set_Share_Register("app#kelvara", 2, names));
    ASSERT_EQ(0, Set_Share_Register("app#other", 1, names));
    std::string reg = At("/var/lib/nasplat/share-register.conf");
    char buf[32];
    EXPECT_EQ(0, Get_Conf_File_String_Value(reg.c_str(), "app#kelvara", "2", sizeof buf, buf));
    EXPECT_STREQ("Movies", buf);
    // Registers Movies alone, which now moves to key 1. The old key 2 must go, or the application
    // would appear to hold two shares.
    ASSERT_EQ(0, Set_Share_Register("app#kelvara", 1, names + 1));
    EXPECT_EQ(0, Get_Conf_File_String_Value(reg.c_str(), "app#kelvara", "1", sizeof buf, buf));
    EXPECT_STREQ("Movies", buf);
    EXPECT_LT(Get_Conf_File_String_Value(reg.c_str(), "app#kelvara", "2", sizeof buf, buf), 0);
    ASSERT_EQ(0, Set_Share_Register("app#kelvara", 0, NULL));
    // -ENOENT, not -ENOMSG: an empty registration removes the whole section, while that of the
    // other application stays.
    EXPECT_EQ(-ENOENT, Get_Conf_File_String_Value(reg.c_str(), "app#kelvara", "1", sizeof buf, buf));
    EXPECT_EQ(0, Get_Conf_File_String_Value(reg.c_str(), "app#other", "1", sizeof buf, buf));
}

TEST_F(Platform, SessionsKeepOnlyDigestsAndExpire)
{
    std::string token = New_Session("kelvara,photos");
    // ASSERT, because the first character of the token is changed below and must exist.
    ASSERT_EQ((size_t)NAS_SESSION_TOKEN_LEN, token.size());
    EXPECT_EQ(0, Check_Web_Session(token.c_str(), "kelvara"));
    EXPECT_EQ(0, Check_Web_Session(token.c_str(), "photos"));
    // The name is only the beginning of a granted one; the entries of the list must match as a
    // whole.
    EXPECT_EQ(-EACCES, Check_Web_Session(token.c_str(), "kelvar"));
    std::string other = token;
    // Picks a letter that is sure to differ from the one it replaces, whatever the random token
    // begins with.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(-EACCES, Check_Web_Session(other.c_str(), "kelvara"));
    EXPECT_EQ(-EACCES, Check_Web_Session("", "kelvara"));

    std::string store = Read_File(At("/var/lib/nasplat/sessions.conf"));
    EXPECT_EQ(std::string::npos, store.find(token)) << "the token itself must never be stored";
    struct stat st;
    stat(At("/var/lib/nasplat/sessions.conf").c_str(), &st);
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A star stands for every application.
    std::string all = New_Session("*");
    EXPECT_EQ(0, Check_Web_Session(all.c_str(), "anything"));
    EXPECT_EQ(0, Remove_Web_Session(all.c_str()));
    // A removed session answers just like a token that never existed.
    EXPECT_EQ(-EACCES, Check_Web_Session(all.c_str(), "anything"));

    /* (two seconds: valid when asked at once, even when the clock's second
       turns meanwhile; then they run out, however slow the machine) */
    std::string brief = New_Session("kelvara", 2);
    EXPECT_EQ(0, Check_Web_Session(brief.c_str(), "kelvara"));
    EXPECT_TRUE(Wait_Until([&] { return Check_Web_Session(brief.c_str(), "kelvara") == -EKEYEXPIRED; }, 30));
    EXPECT_EQ(-EKEYEXPIRED, Check_Web_Session(brief.c_str(), "kelvara"));
    // An application that was not granted gets -EACCES even after the session has run out; the
    // expiry is told only to one that was.
    EXPECT_EQ(-EACCES, Check_Web_Session(brief.c_str(), "photos"));
    // The first session outlives the removal of one and the expiry of another.
    EXPECT_EQ(0, Check_Web_Session(token.c_str(), "kelvara"));
}

} // namespace
