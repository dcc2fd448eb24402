/*
 * Gives tests a disposable file tree under a fixed root and runs the CGI program against it as a
 * child process. Reset_Root has to come before sessions, configuration or pid files are written,
 * because it wipes whatever lies below that root. Session tokens reach the program as a cookie in
 * an environment built from scratch. The runners that wait end in Run_Program, which gathers both
 * output streams and the exit status, while Start_Cgi_Post forks by itself and leaves the waiting
 * to its caller.
 */
#include "testutil.h"
#include "session.h"
#include "nasconf.h"
#include "paths.h"
#include "kelvara.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string Root()
{
    return KELVARA_SYSROOT;
}
std::string At(const std::string &path)
{
    return Root() + path;
}

// remove() handles files and directories alike, so one callback serves both; a non-zero return
// stops the nftw walk.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Works like mkdir -p: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the
// leading slash. Results of mkdir are ignored, since most levels usually exist already.
static void make_dirs(const std::string &dir)
{
    std::string cur;
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            cur = dir.substr(0, i);
            mkdir(cur.c_str(), 0755);
        }
    }
}

void Reset_Root()
{
    std::string root = Root();
    /* never empty anything but a test root inside the build tree */
    ASSERT_TRUE(root.size() > 1 && root.find("sysroot") != std::string::npos) << root;
    // FTW_DEPTH delivers contents before their directory, which must be empty to be removed;
    // FTW_PHYS removes a symlink itself instead of following it out of the root. The root goes
    // too, and make_dirs brings it back.
    nftw(root.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
    for (const char *d : {"/etc", "/var/run", "/var/lib/nasplat", "/volume1", "/usr/local/Tarnhold/kelvara/etc/js",
                          "/usr/local/Tarnhold/kelvara/CONTROL"})
        make_dirs(root + d);
}

void Write_File(const std::string &path, const std::string &content)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    ASSERT_TRUE(f.good()) << path;
}

// A missing file reads as "", just like an empty one; File_Exists tells them apart.
std::string Read_File(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool File_Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

run_result Run_Program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &input)
{
    // The status stays -1 when the pipes cannot be made, a value no exited program can give.
    run_result r{-1, "", ""};
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its spare copies, above all in[1]: holding that write end itself, it
        // would never see the end of its input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char *> argv, envp;
        argv.push_back((char *)path.c_str());
        for (const auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(NULL);
        for (const auto &e : env) envp.push_back((char *)e.c_str());
        envp.push_back(NULL);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // With its own copies of the write ends left open, the parent would never read end of file
    // below.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program that exits without reading its input must not kill the tests with SIGPIPE; the
    // write then just fails, which is accepted. The setting stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
    close(in[1]);
    /* read both pipes without letting either fill up */
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; i++) {
            // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and the
            // pipe is retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so this takes the pipe out of the set.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string New_Session(const char *apps, long ttl)
{
    char token[NAS_SESSION_TOKEN_LEN + 1];
    EXPECT_EQ(0, Create_Web_Session(apps, ttl, token, sizeof token));
    return token;
}

// The token comes from a real session, of which only the Expires pair is rewritten. The lifetime
// of 1 passed here hardly matters, as it is overwritten.
std::string New_Expired_Session(const char *apps)
{
    std::string token = New_Session(apps, 1);
    /* the newest session is the file's last section */
    _T_STR_SECT_NODE_ *tree = NULL;
    EXPECT_GT(Read_Conf_File(NASPLAT_SESSION_FILE, &tree), 0);
    _T_STR_SECT_NODE_ *last = tree;
    while (last && last->next) last = last->next;
    EXPECT_TRUE(last != NULL);
    if (last) {
        EXPECT_EQ(0, Set_Pair_Integer_Value(&last->pairs, "Expires", (long long)time(NULL) - 1));
    }
    EXPECT_EQ(0, Replace_Conf_File(NASPLAT_SESSION_FILE, tree, 0600));
    Release_Sect_List(tree);
    return token;
}

// Run_Program passes on nothing by itself, so the sanitizer settings of the test run have to be
// copied; unset ones are left out.
static std::vector<std::string> sanitizer_env()
{
    std::vector<std::string> env;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
}

/* The environment a web server gives kelvara-cgi for a request. */
static std::vector<std::string> cgi_env(const char *method, const std::string &cookie)
{
    std::vector<std::string> env = sanitizer_env();
    env.push_back("TZ=UTC");
    env.push_back("GATEWAY_INTERFACE=CGI/1.1");
    env.push_back(std::string("REQUEST_METHOD=") + method);
    // Without a cookie the variable is absent, not empty.
    if (!cookie.empty()) env.push_back("HTTP_COOKIE=" + cookie);
    return env;
}

run_result Run_Cgi(const std::string &query, const std::string &cookie)
{
    std::vector<std::string> env = cgi_env("GET", cookie);
    env.push_back("QUERY_STRING=" + query);
    return Run_Program(KELVARA_CGI_BIN, {}, env);
}

run_result Run_Cgi_Post(const std::string &body, const std::string &cookie, const std::vector<std::string> &headers)
{
    std::vector<std::string> env = cgi_env("POST", cookie);
    env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
    for (const std::string &h : headers) env.push_back(h);
    return Run_Program(KELVARA_CGI_BIN, {}, env, body);
}

pid_t Start_Cgi_Post(const std::string &body, const std::string &cookie, const std::vector<std::string> &headers)
{
    std::vector<std::string> env = cgi_env("POST", cookie);
    env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
    for (const std::string &h : headers) env.push_back(h);
    /* the body waits in a pipe small enough to be written before the start */
    int in[2];
    if (pipe(in) != 0) return -1;
    // Nobody reads yet, so a body larger than the pipe's capacity would block here.
    if (write(in[1], body.data(), body.size()) != (ssize_t)body.size()) return -1;
    // Closed before the fork, so the child inherits no write end and sees end of file right after
    // the body.
    close(in[1]);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(in[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> envp;
        for (const auto &e : env) envp.push_back((char *)e.c_str());
        envp.push_back(NULL);
        char *argv[] = {(char *)KELVARA_CGI_BIN, NULL};
        execve(KELVARA_CGI_BIN, argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    // The caller has to wait for this pid, or the finished child stays a zombie. It is -1 when the
    // fork failed.
    return pid;
}

std::string Cgi(const std::string &query)
{
    static std::string token;
    /* the session store lives in the root, which tests reset */
    token = New_Session();
    /* as the page sends it: a POST with its own header */
    run_result r = Run_Cgi_Post(query, "nas_sid=" + token, {"HTTP_X_KELVARA_REQUEST=1"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string header = "Content-Type: application/json\r\n\r\n";
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, r.out.rfind(header, 0)) << r.out;
    return r.out.size() >= header.size() ? r.out.substr(header.size()) : r.out;
}

std::string Url(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 127 from turning negative in isalnum and in the index below.
    // A space (0x20) becomes "%20", a slash (0x2F) "%2F".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += (char)c;
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void Install_Templates()
{
    Write_File(KELVARA_MT_CONFIG_TPL, Read_File(KELVARA_CONFIG_TEMPLATE));
    Write_File(KELVARA_MT_IMPORT_TPL, Read_File(KELVARA_BUILD_DIR "/package/etc/js/import.js.default"));
}

// shares and extra are joined as they stand, so each line in shares needs its own newline or extra
// runs on from it.
void Write_Nas_Conf(const std::string &dev, const std::string &shares, const std::string &extra)
{
    Write_File(NAS_CONF_PATH, "[Basic]\nHostname=Test NAS\n[Network]\nInterfaces=Lan1\n"
                              "[Lan1]\nLabel=LAN1\nName=" +
                                  dev + "\n[Shares]\n" + shares + extra);
}

namespace {
pid_t g_standIn = -1;
}

void Stand_In_For_Server()
{
    // Ends an earlier child first; its pid would otherwise be overwritten and the process lost.
    End_Stand_In();
    g_standIn = fork();
    if (g_standIn == 0) {
        // The kernel kills the child when its parent ends, so a crashed test leaves none behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pause();
        _exit(0);
    }
    Write_File(KELVARA_MT_PID_FILE, std::to_string(getpid()));
    Write_File(KELVARA_MT_DAEMON_PID_FILE, std::to_string(g_standIn));
}

void End_Stand_In()
{
    // Also keeps -1 from reaching kill, where it would mean every process this user may signal.
    if (g_standIn <= 0) return;
    kill(g_standIn, SIGKILL);
    // Reaping matters: a zombie's pid still exists for kill(pid, 0).
    waitpid(g_standIn, NULL, 0);
    g_standIn = -1;
}
