/*
 * kelvara.h - settings and media-server control library of the media
 * server app.
 *
 * The library owns the app's settings file, lists the network interfaces
 * the media server may bind to, generates the media server's configuration
 * and import script, enforces the scan-folder rules and drives the media
 * server's process and web interface.
 *
 * Conventions: every function returns an int, 0 (or a count, or 1 for a
 * yes/no check) on success and a negative code on failure (the codes
 * below).  Out-parameters are cleared before anything can fail; nothing is
 * handed out on failure.  What the library hands out belongs to the caller:
 * a _upnp_conf_ is one heap block freed with free(), lists are freed with
 * their Release_ function.  Nothing is logged.
 */
#ifndef KELVARA_H
#define KELVARA_H

#include <stdint.h>

/* What the shared library exports: exactly the functions and globals of
 * this header (everything else is built hidden). */
#define KELVARA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

struct _T_STR_SECT_NODE_;

/* ---- files ----------------------------------------------------------- */

#ifndef KELVARA_SYSROOT
#define KELVARA_SYSROOT ""
#endif

#define KELVARA_APP_DIR       KELVARA_SYSROOT "/usr/local/Tarnhold/kelvara"
#define KELVARA_CONF_PATH     KELVARA_APP_DIR "/etc/kelvara.conf"
#define KELVARA_MT_CONFIG     KELVARA_APP_DIR "/etc/config.xml"
#define KELVARA_MT_CONFIG_TPL KELVARA_APP_DIR "/etc/config.xml.default"
#define KELVARA_MT_IMPORT     KELVARA_APP_DIR "/etc/js/import.js"
#define KELVARA_MT_IMPORT_TPL KELVARA_APP_DIR "/etc/js/import.js.default"
/* The media server's home: its database and what else it writes, owned by
 * the user it runs as (the app's settings stay out of its reach). */
#define KELVARA_MT_HOME     KELVARA_APP_DIR "/var/lib"
#define KELVARA_MT_DATABASE KELVARA_MT_HOME "/mediatomb.db"
/* the daemon's cache of video thumbnails (as its configuration has it) */
#define KELVARA_MT_THUMBNAILS KELVARA_MT_HOME "/thumbnails"
#define KELVARA_CONTROL       KELVARA_APP_DIR "/CONTROL/start-stop.sh"
#define KELVARA_MT_PID_FILE   KELVARA_SYSROOT "/var/run/mediatomb.pid"
/* The daemon's own id, kept by the supervisor while the daemon runs. */
#define KELVARA_MT_DAEMON_PID_FILE KELVARA_SYSROOT "/var/run/mediatomb.daemon.pid"
/* The supervisor: only processes running this program are signalled. */
#define KELVARA_MT_SUPERVISOR KELVARA_APP_DIR "/bin/mediatomb"
/* the keeper of JPEG copies of the photos TVs cannot show (HEIC, WebP),
 * run in the media server's confinement, and where it keeps them (the
 * photo's path below it, ".jpg" added) */
#define KELVARA_MT_TOJPEG KELVARA_APP_DIR "/bin/kelvara-tojpeg"
#define KELVARA_MT_COPIES KELVARA_MT_HOME "/photo-copies"
/* Scan folders removed from the settings whose containers the media server
 * still has to drop (it was stopped or its web interface did not answer). */
#define KELVARA_MT_PENDING KELVARA_APP_DIR "/etc/removals.pending"
/* Scan folders renamed whose containers the supervisor renames in the
 * media library before its next start ("old<TAB>new" lines). */
#define KELVARA_MT_RENAMES     KELVARA_APP_DIR "/etc/renames.pending"
#define KELVARA_MT_RENAMES_MAX (1 << 20) /* (a few lines; more is damage) */
/* A change of the settings that the media server has still to take up:
 * the id of the process making it, written before the files change and
 * removed once it has had the server reload.  A process cut off between
 * the two leaves it, and the supervisor then restarts the server itself. */
#define KELVARA_MT_CHANGE KELVARA_APP_DIR "/etc/change.pending"
/* A change the supervisor holds back while a TV plays from the media
 * server (it is there while the change waits), and the ask to take it up
 * at once all the same (written before the reload that is to force it). */
#define KELVARA_MT_WAITS     KELVARA_SYSROOT "/var/run/mediatomb.change-waits"
#define KELVARA_MT_APPLY_NOW KELVARA_SYSROOT "/var/run/mediatomb.apply-now"
/* Scan folders taken off the running media server without a restart:
 * each such change of its files, with the folders it dropped (drops.h). */
#define KELVARA_MT_DROPS KELVARA_SYSROOT "/var/run/mediatomb.drops"
/* What the supervisor sees the media server do (Get_Mediatomb_State). */
#define KELVARA_MT_STATE KELVARA_SYSROOT "/var/run/mediatomb.state"
/* The directories the media server watches and the kernel's limit of
 * watches, noted by the supervisor after each start. */
#define KELVARA_MT_WATCHES KELVARA_SYSROOT "/var/run/mediatomb.watches"
/* The web-interface session the status reads reuse (root's only). */
#define KELVARA_MT_STATUS_SID KELVARA_SYSROOT "/var/run/mediatomb.status.sid"
/* Asks the supervisor to set the media library aside before its next
 * start of the daemon, which then builds it anew. */
#define KELVARA_MT_REPAIR KELVARA_APP_DIR "/etc/mediatomb.db.repair"
/* The layout of the import script the media library was built by. */
#define KELVARA_MT_LAYOUT KELVARA_APP_DIR "/var/lib/layout"
/* Files the supervisor keeps from the media server until they change:
 * photos it cannot read without ending, files it reads for too long. */
#define KELVARA_MT_KEPT KELVARA_APP_DIR "/var/kept.files"
/* The start (seconds since the epoch) of the earliest run of the media
 * server since which one may have ended before its library was in order
 * (killed, crashed, a power cut): files changed since are taken in anew. */
#define KELVARA_MT_UNCLEAN KELVARA_APP_DIR "/var/unclean.since"
/* The media server's log (its output and the supervisor's). */
#define KELVARA_MT_LOG KELVARA_APP_DIR "/var/mediatomb.log"

/* The user (and group of that name) the media server runs as.  The
 * install step makes it on the NAS; builds with a test root use a user
 * every system has. */
#ifndef KELVARA_MT_USER
#define KELVARA_MT_USER "kelvara-media"
#endif

/* The web interface's port, written into the media server's configuration;
 * it listens on the IPv4 address of the bound device. */
#define KELVARA_MT_WEB_PORT 49152

/* Free space (KiB) the app's volume keeps for the media server: its
 * database and log grow at each start and scan, and a daemon that cannot
 * write its database stops.  Below it a change is refused (-ENOSPC); below
 * the second figure the volume check warns. */
#define KELVARA_MIN_FREE_KB 1024
#define KELVARA_LOW_FREE_KB 8192

/* Wait limit of the settings-file lock, in milliseconds. */
#define KELVARA_LOCK_WAIT 15000

/* ---- records --------------------------------------------------------- */

/* The server's Global settings.  Made by Get_Upnp_Conf as one heap block
 * (record, then server_name, uuid, if_name, if_dev); every pointer is then
 * non-NULL.  A caller may fill one itself for Update_Upnp_Conf. */
typedef struct _upnp_conf_ {
    int32_t enable;    /* "Enable" */
    int32_t transcode; /* "Transcode": bit 0 audio, bit 1 photos */
    char *server_name; /* "ServerName" */
    char *uuid;        /* "Uuid" */
    char *if_name;     /* "IfName": interface label, e.g. "LAN1" */
    char *if_dev;      /* "IfDev": its device name */
} _upnp_conf_;

/* One scan folder; each node is one heap block.  In a list of changes a
 * NULL path means removal. */
typedef struct _scan_pair_ {
    struct _scan_pair_ *next;
    char *name;
    char *path;
    int media; /* SCAN_MEDIA_ bits: the kinds of media the folder serves */
} _scan_pair_;

/* The sections of the settings file: the server's own values (the fields
 * of _upnp_conf_ and the web interface's password "UiPassword"), and the
 * scan folders (key: the folder's name; value: its path). */
#define KELVARA_SECTION_GLOBAL "Global"
/* The keys of section "Global". */
#define KELVARA_KEY_ENABLE       "Enable"
#define KELVARA_KEY_TRANSCODE    "Transcode"
#define KELVARA_KEY_SERVER_NAME  "ServerName"
#define KELVARA_KEY_UUID         "Uuid"
#define KELVARA_KEY_IF_NAME      "IfName"
#define KELVARA_KEY_IF_DEV       "IfDev"
#define KELVARA_KEY_UI_PASSWORD  "UiPassword"
#define KELVARA_KEY_LANGUAGE     "Language"
#define KELVARA_SECTION_AUTOSCAN "Autoscan"

/* The kinds of media a scan folder serves (any non-empty combination). */
#define SCAN_MEDIA_AUDIO 1
#define SCAN_MEDIA_VIDEO 2
#define SCAN_MEDIA_PHOTO 4
#define SCAN_MEDIA_ALL   7
/* The settings section that holds a folder's kinds when they are not all
 * three (key: the folder's name; value: as Scan_Media_Text writes it). */
#define SCAN_MEDIA_SECTION "AutoscanMedia"

/* One bindable network interface; each node is one heap block. */
typedef struct _t_avail_if_ {
    struct _t_avail_if_ *next;
    char *if_name; /* the label the user sees */
    char *if_dev;  /* the device name */
} _t_avail_if_;

/* How many items the media server holds for one scan folder, by kind.
 * Each node is one heap block (the node, then the name). */
typedef struct _item_count_ {
    struct _item_count_ *next;
    char *name;    /* the scan folder's name */
    int32_t found; /* 1 when the server has the folder's container */
    int32_t audio;
    int32_t video;
    int32_t photo;
} _item_count_;

/* Transcode bits. */
#define UPNP_TRANSCODE_AUDIO 1
#define UPNP_TRANSCODE_PHOTO 2

/* Update mask of Update_Upnp_Conf. */
#define UPNP_CONF_ENABLE      1
#define UPNP_CONF_TRANSCODE   2
#define UPNP_CONF_SERVER_NAME 4
#define UPNP_CONF_BIND_IF     8

/* Results of Get_Upnp_Server_Status. */
#define UPNP_SERVER_RUNNING        0
#define UPNP_SERVER_STOPPED        1
#define UPNP_SERVER_IF_UNAVAILABLE 2

/* States of Get_Mediatomb_State. */
#define MT_STATE_STOPPED  0 /* no supervisor of ours runs */
#define MT_STATE_STARTING 1 /* (re)starting: the daemon has not answered yet */
#define MT_STATE_RUNNING  2 /* the daemon answered on the bound address */
#define MT_STATE_FAILING  3 /* the daemon keeps ending soon after its start */
#define MT_STATE_WAITING  4 /* the bound interface is down or has no address */

/* ---- result codes (besides negated errno values) ------------------- */

#define ERR_JSON_PARSE        (-152) /* a web-interface reply is not JSON */
#define ERR_FACILITY_INIT     (-153) /* HTTP client or MD5 step failed to start */
#define ERR_HTTP_TRANSFER     (-154) /* an HTTP transfer failed */
#define ERR_NO_GLOBAL_SECTION (-231) /* the settings have no section "Global" */
#define ERR_NO_SHARE          (-289) /* the path lies in no existing share */
#define ERR_LOGIN_REFUSED     (-291) /* the web interface refused the login */
#define ERR_RESERVED_NAME     (-293) /* the scan folder name is reserved */

/* The reserved scan folder name, also the media server's root container. */
#define UPNP_RESERVED_NAME "PC Directory"

/* ---- settings -------------------------------------------------------- */

/* Reads the settings.  conf receives the Global record, scan_list the scan
 * folders after the first start ones (at most limit when limit > 0), total
 * the number of all scan folders.  Any of the three may be NULL, but not
 * both conf and scan_list (-EINVAL).  sect_list: an already parsed settings
 * tree to read from (not changed or released), or NULL to read the file.
 * Fails with the read error, ERR_NO_GLOBAL_SECTION (record asked for, no
 * "Global"), -EINVAL (list asked for, start < 0) or -ENOMEM. */
KELVARA_API int Get_Upnp_Conf(int start, int limit, struct _T_STR_SECT_NODE_ *sect_list, _upnp_conf_ **conf,
                              _scan_pair_ **scan_list, int *total);

/* Reads the one scan folder named name, with its kinds, passing over the
 * others without building them.  0 with *pair (one heap block, freed with
 * Release_Upnp_Scan_List), or with *pair NULL when no folder has that name;
 * -EINVAL, the read error or -ENOMEM. */
KELVARA_API int Get_Upnp_Scan_Pair(const char *name, _scan_pair_ **pair);

/* Frees a scan-folder list node by node.  NULL does nothing. */
KELVARA_API void Release_Upnp_Scan_List(_scan_pair_ *list);

/* The one writer of the settings: applies the Global fields of conf that
 * mask selects and the scan-folder changes of pairs, repairs the Uuid, the
 * web-interface password and the bound interface, regenerates the media
 * server's configuration and import script and replaces all three files;
 * then registers the shares in use.  lock non-zero takes the settings-file
 * lock for the call.  -ENODEV when there is no interface to bind to,
 * -ENOSPC when where the app or its media server writes has less than
 * KELVARA_MIN_FREE_KB free (nothing is written). */
KELVARA_API int Update_Upnp_Conf(_upnp_conf_ *conf, int mask, _scan_pair_ *pairs, int lock);

/* The language of the titles TVs see (Music, Artists, the months...): one
 * of the settings page's ("en", "de", "fr", "es", "it", "nl", "pt-BR",
 * "pl", "ja", "ko", "zh-Hans", "zh-Hant"), kept as Global "Language" (no
 * key: English).  Made as any other change, through Update_Upnp_Conf's
 * writer (the media server takes it up when reloaded: its library is then
 * built anew, with the new titles).  -EINVAL for another language. */
KELVARA_API int Set_Tv_Language(const char *language, int lock);

/* Non-zero when language is one the TV's titles are given in. */
KELVARA_API int Tv_Language_Known(const char *language);

/* The title word (as English has it: "Music", "All songs", "month 07"...)
 * has on TVs in language (English when it is none known); word itself when
 * it is no title. */
KELVARA_API const char *Tv_Word(const char *language, const char *word);

/* The index-th title, in language, with its English key in *english (when
 * not NULL); NULL past the last. */
KELVARA_API const char *Tv_Word_At(const char *language, int index, const char **english);

/* The least room (KiB) left on the volumes the app and its media server
 * write to: the settings, the media library and the log.  0, or -ENOENT
 * when none of them can be asked. */
KELVARA_API int Get_App_Free_Space_Kb(long long *kb);

/* ---- interfaces ------------------------------------------------------ */

/* Lists the interfaces the server may bind to: the host's interfaces that
 * /etc/nas.conf gives a device name, then "Wifi1" when it is up.  Returns
 * the count (0 or more) with the list through if_list (NULL when empty). */
KELVARA_API int Get_Avail_If_List(_t_avail_if_ **if_list);

/* Frees an interface list node by node.  NULL does nothing. */
KELVARA_API void Release_Avail_If_List(_t_avail_if_ *if_list);

/* ---- media server control ------------------------------------------- */

/* Starts the media server through the control script and waits up to
 * timeout_ms for its pid file to name a running process.  0 started, 114
 * already running, -EOVERFLOW, -ETIMEDOUT. */
KELVARA_API int Start_Mediatomb(int timeout_ms);

/* Stops it through the control script, waits up to timeout_ms, then kills
 * it.  0 stopped, 3 was not running, -EOVERFLOW, -ETIMEDOUT. */
KELVARA_API int Stop_Mediatomb(int timeout_ms);

/* Has the running media server take up its configuration again, starting
 * it first when start_if_stopped is non-zero and it is not running.  While
 * a TV plays from it, the supervisor holds the restart back until the
 * playing ends (Mediatomb_Change_Waits). */
KELVARA_API int Reload_Mediatomb(int start_if_stopped);

/* 1 when a saved change waits for the TVs playing from the media server
 * to end before the server takes it up (Restart_Mediatomb takes it up at
 * once), else 0. */
KELVARA_API int Mediatomb_Change_Waits(void);

/* UPNP_SERVER_RUNNING, UPNP_SERVER_STOPPED or UPNP_SERVER_IF_UNAVAILABLE. */
KELVARA_API int Get_Upnp_Server_Status(void);

/* As Get_Upnp_Server_Status, for settings already read: if_dev is their
 * IfDev. */
KELVARA_API int Get_Upnp_Server_Status_Of(const char *if_dev);

/* What the media server is doing: one of MT_STATE_*.  detail (size
 * bytes, may be NULL) receives, for MT_STATE_FAILING, the daemon's last
 * error in one line, and for the other states what the supervisor noted
 * (for example that the library was rebuilt), else "".  Running counts only
 * once the daemon now running has answered on its address. */
KELVARA_API int Get_Mediatomb_State(char *detail, int size);

/* The word the state file and the settings page know a MT_STATE_ value
 * by ("stopped", "starting", "running", "failing", "waiting"); "stopped"
 * for any other value. */
KELVARA_API const char *Mediatomb_State_Word(int state);

/* Why a failing media server fails, from its detail (as Get_Mediatomb_State
 * gives it, or a line of the daemon's log): "port" (another program holds
 * its port), "address" (its address cannot be used), "library" (its
 * library is damaged), "disk_full", "permission" (it may not read or write
 * its files), or "unknown". */
KELVARA_API const char *Mediatomb_Failure_Cause(const char *detail);

/* For the supervisor: records state (MT_STATE_*) with the daemon's pid
 * (0 when none) and a one-line detail (may be NULL).  0 or a negative
 * errno. */
KELVARA_API int Set_Mediatomb_State(int state, int pid, const char *detail);

/* For the supervisor: waits up to wait_ms for the daemon's web interface
 * to answer.  0 when it did, a negative code when not. */
KELVARA_API int Wait_Mediatomb_Answer(int wait_ms);

/* Starts the media server when it is stopped, or has its supervisor start
 * the daemon again at once (a change waiting for a TV to stop playing is
 * taken up with it), and waits up to timeout_ms for the new daemon
 * to answer.  Returns the state reached (MT_STATE_RUNNING, or what it is
 * when the wait ended: starting, failing, waiting, stopped) with its
 * detail as Get_Mediatomb_State gives it, or a negative code from the
 * start. */
KELVARA_API int Restart_Mediatomb(int timeout_ms, char *detail, int size);

/* Asks for the media library (the daemon's database) to be set aside and
 * built anew from the scan folders at the daemon's next start; the
 * settings are not touched.  0 or a negative errno. */
KELVARA_API int Repair_Mediatomb_Library(void);

/* What the running media server is busy with, asked of its web interface
 * within budget_ms (no settings lock; one request while the session kept
 * in KELVARA_MT_STATUS_SID lasts).  1 with the task's text ("Adding:
 * /volume1/Music/a.mp3") in text, 0 when it is idle, or a negative code
 * when it cannot be asked. */
KELVARA_API int Get_Mediatomb_Task(int budget_ms, char *text, int size);

/* Has the running media server scan the directory path again (what it
 * does not hold yet is imported), without a restart, within budget_ms.
 * 0, -EINVAL, or the code of the web interface's failure. */
KELVARA_API int Rescan_Mediatomb_Path(const char *path, int budget_ms);

/* Can a TV browse to the file at path, asked of the running server within
 * budget_ms?  It is looked for by its location where the import script
 * files it by folder: under the scan folder's container (folder, the scan
 * folder's name; folder_path, its path, which path lies inside), the
 * kind's container (kind: "Music", "Videos" or "Photos", as English titles
 * it; "" for a folder of one kind, whose branches are right in its own),
 * "Folders" (both in the language chosen for TVs) and the folders from the
 * scan folder down to the file.  A photo TVs cannot show (HEIC, WebP) is
 * looked for as its JPEG copy.  1 yes, 0 no, -EINVAL,
 * or a negative code of the web interface. */
KELVARA_API int Find_Mediatomb_Item(const char *path, const char *folder, const char *folder_path, const char *kind,
                                    int budget_ms);

/* ---- scan folders ---------------------------------------------------- */

/* 1 when a stored folder has name (letter case ignored), 0 when none,
 * ERR_RESERVED_NAME for the reserved name, -EINVAL for an empty name.
 * list NULL reads the settings file. */
KELVARA_API int Is_Scan_Pair_Name_Exist(const char *name, _scan_pair_ *list);

/* 1 when new_path overlaps a stored folder (other than the one at
 * old_path), with *overlap_kind 0 (contains stored folders), 1 (lies
 * inside one) or 2 (equals one) and copies of the folders concerned in
 * *overlap_list when asked for; 0 when not (*overlap_kind -1).  Paths are
 * compared by the directory they lead to: repeated or trailing '/' and
 * symbolic links do not make another directory. */
KELVARA_API int Is_Scan_Pair_Path_Overlapped(const char *new_path, const char *old_path, _scan_pair_ *list,
                                             _scan_pair_ **overlap_list, int *overlap_kind);

/* Adds one scan folder after the share and rule checks; reload_mode 0
 * starts and reloads the server, 1 only reloads, 2 leaves it alone.  The
 * name has 1 to 128 bytes and no '/', the path fewer than 4096 bytes
 * (-EINVAL); the path is stored in its canonical spelling (repeated '/'
 * collapsed, no trailing '/'). */
KELVARA_API int Add_Upnp_Scan_Pair(const char *name, const char *path, int lock, int reload_mode);

/* Removes the folders named in the '/'-separated list names, has the
 * running server drop them and reloads it. */
KELVARA_API int Remove_Upnp_Scan_Pairs(const char *names, int lock);

/* As Add_Upnp_Scan_Pair, for a folder that serves the kinds of media
 * given (SCAN_MEDIA_ bits; -EINVAL when none or others). */
KELVARA_API int Add_Upnp_Scan_Pair_Media(const char *name, const char *path, int media, int lock, int reload_mode);

/* The kinds of a comma-separated list of "audio", "video" and "photo"
 * (each at most once); NULL or empty means all three.  -EINVAL for any
 * other text. */
KELVARA_API int Parse_Scan_Media(const char *text);

/* The list form of media ("audio,video,photo" in that order), or "" for
 * no valid combination. */
KELVARA_API const char *Scan_Media_Text(int media);

/* Replaces old_name (and the folders named in overlap_names) by new_name
 * at new_path, under one hold of the settings-file lock.  As
 * Replace_Upnp_Scan_Pairs_Media with old_name[/overlap_names].  An edit
 * that only renames the folder (its path and kinds the same, no overlap
 * named, neither name with a '\\') keeps it where it is: the supervisor
 * renames its containers in the media library before the server's next
 * start, so nothing is imported again and every id is kept. */
KELVARA_API int Edit_Upnp_Scan_Pair(const char *old_name, const char *new_name, const char *new_path,
                                    const char *overlap_names);

/* As Edit_Upnp_Scan_Pair, the new folder serving the kinds media. */
KELVARA_API int Edit_Upnp_Scan_Pair_Media(const char *old_name, const char *new_name, const char *new_path,
                                          const char *overlap_names, int media);

/* Replaces the folders named in the '/'-separated list names by the folder
 * name at path, serving the kinds media, under one hold of the
 * settings-file lock: every check of the add runs first, against the
 * folders that stay, and only when all pass are the named folders removed
 * (the media server told), and after a pause of 300 ms the new one added
 * and the server reloaded.  A refused change changes nothing.  *stage (may
 * be NULL) tells which part failed: 0 the removal (-EINVAL when no stored
 * folder is named, -ENOLCK), 1 the add (its codes as Add_Upnp_Scan_Pair
 * gives them). */
KELVARA_API int Replace_Upnp_Scan_Pairs_Media(const char *names, const char *name, const char *path, int media,
                                              int *stage);

/* The directories a scan folder may be picked from, whose name contains
 * filter (NULL or empty: all; ASCII letters match either case).  path NULL
 * or empty: the declared shares whose directory exists (name: the share,
 * path: its directory), in the order declared.  Otherwise path must be a
 * directory inside a share (the add's share rule; ERR_NO_SHARE, -ENOENT,
 * -ENOTDIR, -EINVAL for 4096 bytes or more): its subdirectories that stay
 * inside a share, by name (byte order), leaving out hidden ones and names
 * that are not UTF-8; *where (may be NULL) then receives one node: the
 * share's name and the directory's canonical spelling.  *list receives the
 * first limit of them, *total how many there are in all.  Returns the
 * count in *list. */
KELVARA_API int List_Scan_Choices(const char *path, const char *filter, int limit, _scan_pair_ **where,
                                  _scan_pair_ **list, int *total);

/* The plain files (no links, no hidden ones) of the directory path, under
 * the same rules as List_Scan_Choices: the first limit of those whose name
 * contains filter, by name, into *list (name, path), how many there are
 * into *total.  Returns the count in *list. */
KELVARA_API int List_Scan_Files(const char *path, const char *filter, int limit, _scan_pair_ **list, int *total);

/* ---- media server web interface ------------------------------------ */

/* Logs in to the media server's web interface with password, ends the
 * autoscan of and removes the container of every path of the "//"-joined
 * list paths, and logs out.  The result is that of the logout transfer. */
KELVARA_API int Remove_Mediatomb_Auto_Scan_Path(const char *paths, const char *password);

/* Carries out the removals that the media server could not be told of when
 * they were made: waits up to wait_ms for its web interface, then has it
 * drop the containers of those folders (unless a folder is scanned again).
 * Run after each start of the media server.  0 when nothing is left
 * pending, a negative code when some remain for a later start. */
KELVARA_API int Flush_Mediatomb_Removals(int wait_ms);

/* Asks the running media server's web interface how many audio, video and
 * photo items it holds for each folder of the '/'-separated list names
 * (what <name>/Music/All songs, <name>/Videos/All videos and
 * <name>/Photos/All photos hold in the lists they are split into): one node per name, in
 * order, with found 0 and no counts for a folder it has no container of.
 * One session of at most 5 s.  Returns the count of nodes, or a negative
 * code (nothing handed out). */
KELVARA_API int Count_Mediatomb_Items(const char *names, _item_count_ **list);

/* Frees an item-count list node by node.  NULL does nothing. */
KELVARA_API void Release_Item_Count_List(_item_count_ *list);

/* Size of the web-interface client's response buffer, and the size a
 * refused reply needed. */
extern KELVARA_API uint32_t g_cbRespBuf;
extern KELVARA_API uint32_t g_cbRequired;

#ifdef __cplusplus
}
#endif

#endif
