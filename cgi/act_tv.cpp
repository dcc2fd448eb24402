/* act_tv.cpp - "Is it on my TV?": what a TV sees of the media server,
 * looked at from the NAS by kelvara-tvcheck. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "child.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#define TV_CHECK_BIN KELVARA_APP_DIR "/bin/kelvara-tvcheck"
/* The check takes a few seconds at most; its reply is small. */
#define TV_CHECK_WAIT_MS   8000
#define TV_CHECK_REPLY_MAX (256 * 1024)

/* Runs the checker with nothing of the request's environment; its output,
 * or "" when it failed or took too long. */
static std::string run_checker(void)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    child_setup setup = {false, NULL, CHILD_NULL, out[1], CHILD_NULL};
    pid_t pid = Fork_Child(&setup);
    if (pid == 0) {
        char *const argv[] = {(char *)"kelvara-tvcheck", NULL};
        char *const envp[] = {(char *)"PATH=/usr/bin:/bin", NULL};
        execve(TV_CHECK_BIN, argv, envp);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    long long until = Monotonic_MSec() + TV_CHECK_WAIT_MS;
    bool whole = false;
    while (pid > 0 && text.size() < TV_CHECK_REPLY_MAX) {
        long long left = until - Monotonic_MSec();
        struct pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        text.append(buf, (size_t)n);
    }
    close(out[0]);
    if (pid > 0) {
        if (!whole) kill(pid, SIGKILL);
        if (Wait_Child(pid) != 0 || !whole) return "";
    }
    return text;
}

void Act_Tv_Check(O_CGI_AGENT &, const act_args &)
{
    std::string text = run_checker();
    json_object *reply = text.empty() ? NULL : json_tokener_parse(text.c_str());
    if (!reply || !json_object_is_type(reply, json_type_object))
        Reply_Message(WEB_ERR_SERVER, "The TV check did not finish.");
    else Reply_Json(json_object_to_json_string_ext(reply, JSON_C_TO_STRING_SPACED));
    json_object_put(reply);
}
