/* webclient.h - the media server's web-interface client (library-internal).
 *
 * web_transport.cpp   one GET into the session's response buffer
 * web_session.cpp     opening, logging in, a session kept between requests
 * web_containers.cpp  finding and removing containers, finding files
 * web_counts.cpp      the task at hand and the item counts of folders
 *
 * Functions of this module that other files of it call are lower case with
 * the prefix mt_; the capitalised ones are the library's. */
#ifndef KELVARA_WEBCLIENT_H
#define KELVARA_WEBCLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

/* "http://" + dotted address + ":" + port + the interface's path + "?" */
#define MT_BASE_SIZE 64
/* The daemon's session id is a UUID text (36 characters); a longer one is
 * refused. */
#define MT_SID_MAX    36
#define MT_URL_SIZE   256
#define MT_PATH_MAX   4096
#define MT_ITEMS_PAGE 500
/* The whole session of Remove_Mediatomb_Auto_Scan_Path must end within
 * this, however many paths it has: the request that removes waits for it. */
#define MT_SESSION_BUDGET_MS 10000

/* One session: where the web interface is, when the session must end, and
 * the response buffer of its transfers (g_cbRespBuf bytes, NUL-terminated
 * reply text). */
struct mt_session {
    char base[MT_BASE_SIZE];  /* "http://<address>:<port>/content/interface?" */
    long long deadline_ms;    /* on the monotonic clock */
    long long attempt_cap_ms; /* while opening: the longest one attempt takes (0: none) */
    char *buffer;
    uint32_t stored; /* bytes the current transfer stored */
    char sid[MT_SID_MAX + 1];
    bool transfer_failed;                   /* a path was left because a transfer failed */
    const std::vector<std::string> *spared; /* folders inside the paths that stay */
    /* the child-container lists a removal session has fetched, by parent
       id: paths side by side walk down the same containers (NULL: none kept) */
    std::map<int, std::string> *lists;
};

/* Starts a session that must end within budget_ms: the web interface's
 * address (waited for up to the deadline when wait_address, as the bound
 * device may get its address only later) and a 1024-byte buffer.  0,
 * ERR_HTTP_TRANSFER (no address), -EOVERFLOW or -ENOMEM.  End it with
 * mt_end whatever the result. */
int mt_begin(mt_session *s, int budget_ms, bool wait_address);
void mt_end(mt_session *s);

/* Formats a request URL of fewer than MT_URL_SIZE characters: the
 * session's base, then the query.  0 or -EOVERFLOW. */
int mt_url(char *url, const mt_session *s, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* One GET of url within the session's deadline; the reply in s->buffer.
 * 0, ERR_HTTP_TRANSFER, ERR_FACILITY_INIT, -EOVERFLOW (a reply beyond the
 * 1 MiB cap) or -ENOMEM. */
int mt_get(mt_session *s, const char *url);

/* Asks for a sid again and again while the transfer fails or the answer is
 * no JSON (a media server that is starting answers with an error page at
 * first), within the session's deadline. */
int mt_open(mt_session *s);
/* Opens the session and logs in with password: 0, ERR_LOGIN_REFUSED or a
 * transfer's code. */
int mt_log_in(mt_session *s, const char *password);
/* Sends the logout request (its result is of no further use). */
void mt_log_out(mt_session *s);

/* Runs ask with a session that reuses the one kept from an earlier call
 * (the daemon drops idle sessions after half an hour, and a restart drops
 * all); when the daemon no longer knows it (ask gives ERR_LOGIN_REFUSED),
 * logs in anew, keeps that session and asks again. */
int mt_with_kept_session(int budget_ms, const std::function<int(mt_session *)> &ask);

/* The task member of a reply: 1 with its text (cut to size bytes), 0 when
 * there is none, ERR_JSON_PARSE when the reply is no JSON,
 * ERR_LOGIN_REFUSED when it says the session is not (or no more) logged
 * in. */
int mt_reply_task(const char *reply, char *text, int size);
/* Asks for the task with the session's sid; as mt_reply_task, or a
 * transfer's code. */
int mt_ask_task(mt_session *s, char *text, int size);

/* The language of the titles TVs see, from the settings ("en" when none
 * or one not known): the import script's containers are so titled. */
std::string mt_tv_language(void);

/* The ids of the members (child containers or items) of a reply's list
 * under outer/inner ("containers"/"container", "items"/"item"), with their
 * titles. */
/* total_matches of an items reply, or -1 when the reply has none. */
long mt_items_total(const char *reply_text);

void mt_member_ids(const char *reply, const char *outer, const char *inner,
                   std::vector<std::pair<int, std::string>> &out);

/* The text of member key of a JSON reply, copied into out (size bytes):
 * 0, ERR_JSON_PARSE, -ENOKEY, -ENODATA or -EOVERFLOW. */
int mt_reply_member(const char *reply, const char *key, char *out, size_t size);

/* Looks the container titled title (title_len bytes, compared byte-wise)
 * up in a reply listing child containers: 0 with its id (at least 1) and
 * whether its autoscan is defined in the configuration; -ENOENT when the
 * reply is no such list, an element before the match has no title, no
 * element matches, or the match's id is not a valid id. */
int mt_find_child_container(const char *reply, const char *title, size_t title_len, int *id, int *persistent);

/* The title the import script gives the container of a scan folder's name
 * or of a folder on the disk (a trailing '\\' or '/' shown full-width). */
std::string mt_container_title(const std::string &name);

/* Runs one removal session on the media server's web interface (at the
 * address of the bound device) that ends within budget_ms: a web interface
 * that is still starting is retried meanwhile.  Folders of spared that lie
 * inside a path stay: of such a path only what lies outside them goes.
 * The result is that of Remove_Mediatomb_Auto_Scan_Path; *incomplete is
 * set to 1 when a path was passed over because one of its transfers failed
 * (so it may still be there), 0 otherwise. */
int mt_run_removal_session(const std::vector<std::string> &paths, const std::vector<std::string> &spared,
                           const char *password, int budget_ms, int *incomplete);

/* Waits up to wait_ms for the web interface to answer.  0 when it does,
 * a negative code when it did not in time. */
int mt_wait_web(int wait_ms);

#endif
