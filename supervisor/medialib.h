/* medialib.h - the media server's library (its database) as the
 * supervisor looks after it while the daemon is not running. */
#ifndef KELVARA_MEDIALIB_H
#define KELVARA_MEDIALIB_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

/* The scan folders of the settings: name and path. */
typedef std::vector<std::pair<std::string, std::string>> scan_folders;

/* Drops the autoscan records the daemon would trip over at its start:
 * those whose container no longer exists, and those its configuration no
 * longer defines (it drops those itself, but only after it has checked
 * the new folders against them, and then fails for good).  The folders
 * defined are the scan folders of the settings (folders).  When since is
 * not 0 (the start of a run that may have ended before it was done), the
 * items whose files changed since are dropped, so that the daemon takes
 * them in anew.  copies: the JPEG copies of photos are kept (photo
 * conversion is on), a folder the configuration scans too; when not,
 * their items are dropped.  Items of files of a type the configuration
 * no longer takes are dropped too.  0, or a negative code (a missing
 * database is none). */
int Prune_Media_Library(const char *database, const scan_folders &folders, time_t since, bool copies);

/* Removes the JPEG copies of photos (the folder copies and all in it). */
void Drop_Photo_Copies(const char *copies);

/* Drops the thumbnails in the daemon's cache (cache_dir) of videos that
 * are gone or have changed since: the daemon never looks again.  The
 * count dropped, or a negative code. */
int Prune_Thumbnails(const char *cache_dir);

struct sqlite3;

/* Opens the library (database) into *db to be read and written, waiting a
 * while for a lock, with the daemon's location hash as the SQL function
 * kelvara_location_hash(text); closed with sqlite3_close.  0 (with *db
 * NULL when there is no library yet), or -EIO. */
int Open_Media_Library(const char *database, struct sqlite3 **db);

/* Runs sql (statements) on the library: 0 or -EIO. */
int Exec_Library_Sql(struct sqlite3 *db, const char *sql);

/* Renames in the library (database) the containers of scan folders renamed
 * in the settings, (old name, new name) each, with all below them: nothing
 * is imported again and every id is kept.  Only for names without a '\\'
 * (which the daemon files as written).  0, or a negative code (a missing
 * database is none). */
int Rename_Library_Folders(const char *database, const std::vector<std::pair<std::string, std::string>> &renames);

/* The most entries a list of the library holds once split. */
#define LIST_MAX 500

/* Splits every list of the daemon's layout in the library (database) that
 * holds more than max items into lists of their titles' first letters
 * ("Sa\u2013Se"), and merges or splits anew the lists split before as
 * they have grown or shrunk; lists that stay keep their ids, every item
 * its own.  0, or a negative code (a missing database is none). */
int Split_Long_Lists(const char *database, size_t max);

/* Makes every album of the library (database) whose songs carry no
 * picture and that has no cover file a plain list, and a list made plain
 * before that has a cover by now an album again: the daemon loads all of
 * an album's songs for every album without a cover it lists.  0, or a
 * negative code (a missing database is none). */
int Plain_Coverless_Albums(const char *database);

/* The layout an import script builds ("kelvara-layout: N" in it): N, with
 * "-<language>" when its titles are in another language than English
 * ("kelvara-words: <language>"); "" when it names none. */
std::string Script_Layout(const char *script);

/* Was the library (database) built by an import script of another layout
 * than this one (stamp noting the one it was built by)?  Items are laid
 * out only as they are imported, so such a library must be built anew.
 * False when there is no library. */
bool Library_Layout_Changed(const char *database, const std::string &layout, const char *stamp);

/* Notes in stamp the layout the library is built by from now on.  0 or a
 * negative errno. */
int Note_Library_Layout(const std::string &layout, const char *stamp);

/* Moves the database aside (to "<database>.broken") with its journal, so
 * that the daemon builds a new one.  0 or a negative errno. */
int Set_Media_Library_Aside(const char *database);

/* Puts the library set aside back in place of the one built since (a
 * rebuild that did not help: the library was not at fault).  0, or a
 * negative errno (-ENOENT when none was set aside). */
int Restore_Media_Library(const char *database);

/* The error the daemon wrote to the log after byte offset from that tells
 * why it failed (the last with a known cause, else the last), in one line
 * without its time stamp; "" when there is none. */
std::string Last_Daemon_Error(const char *log, off_t from);

/* The last lines the daemon wrote after byte offset from that are no
 * entries of its log (a crash's words on its standard error: "terminate
 * called after ..."), at most three, joined by a space; "" when none. */
std::string Last_Daemon_Words(const char *log, off_t from);

/* Keeps the log (fd: open for appending) within bounds: once beyond
 * 8 MiB, its last 4 MiB (from a line's start) are kept in "<log>.1" and
 * the log is emptied.  Called by its only writer between two writes, so
 * nothing is lost.  1 when it was cut, 0 when it was within bounds, or a
 * negative errno. */
int Keep_Log_Bounded(int fd, const char *log);

/* Has the daemon written, after byte offset from, that its disk is full
 * (its library can then take in nothing more, nor drop anything)? */
bool Daemon_Said_Disk_Full(const char *log, off_t from);

/* Has the daemon written, after byte offset from, that it is ready? */
bool Daemon_Said_Ready(const char *log, off_t from);

/* Is the error one that a library built anew cures? */
bool Is_Library_Error(const std::string &error);

#endif
