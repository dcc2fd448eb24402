/* testutil.h - fixtures shared by the tests: the test root, files and
 * running programs. */
#ifndef KELVARA_TESTUTIL_H
#define KELVARA_TESTUTIL_H

#include "paths.h"

#include <sys/types.h>

#include <string>
#include <vector>

/* The compile-time root of every fixed path (inside the build tree). */
std::string Root();
/* Path below the root. */
std::string At(const std::string &path);

/* Empties the root and lays out its usual folders. */
void Reset_Root();

void Write_File(const std::string &path, const std::string &content);
std::string Read_File(const std::string &path);
bool File_Exists(const std::string &path);

struct run_result {
    int status; /* exit status, or 128 + signal */
    std::string out;
    std::string err;
};

/* Runs a program with exactly the environment given ("NAME=value"). */
run_result Run_Program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &input = "");

/* Creates a web session for kelvara and returns its token. */
std::string New_Session(const char *apps = "kelvara", long ttl = 3600);
/* A session for apps whose time is already up (made, then aged in the
 * platform's session file: no test waits for it to run out). */
std::string New_Expired_Session(const char *apps = "kelvara");

/* Runs kelvara-cgi as a web server would for a GET with this query string
 * and cookie header (empty: none). */
run_result Run_Cgi(const std::string &query, const std::string &cookie);

/* Runs kelvara-cgi as a web server would for a form POST with this body,
 * cookie header and further header variables ("HTTP_ORIGIN=..."). */
run_result Run_Cgi_Post(const std::string &body, const std::string &cookie, const std::vector<std::string> &headers);

/* Starts kelvara-cgi for that POST without waiting for it (its output is
 * dropped); returns its pid. */
pid_t Start_Cgi_Post(const std::string &body, const std::string &cookie, const std::vector<std::string> &headers);

/* Runs kelvara-cgi with a valid session, as the page sends a request
 * (POST with its header), and returns its stdout. */
std::string Cgi(const std::string &query);

/* Percent-encodes a parameter value. */
std::string Url(const std::string &text);

/* Makes the media server count as running without starting it: this
 * process stands in for the supervisor and a child of its own for the
 * daemon (ended with End_Stand_In or with this process). */
void Stand_In_For_Server();
void End_Stand_In();

/* Copies the package's templates into the test root. */
void Install_Templates();

/* A NAS with one interface (Lan1, device dev) and the given shares
 * ("Name=/dir" lines), plus extra nas.conf text. */
void Write_Nas_Conf(const std::string &dev, const std::string &shares = "", const std::string &extra = "");
#endif
