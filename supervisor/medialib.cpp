/* medialib.cpp - the media server's database between two runs of the
 * daemon: stale autoscan records pruned, a damaged library set aside, the
 * daemon's last error read back from its log. */
#include "medialib.h"
#include "folders.h"

#include "fileio.h"
#include "kelvara.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#define DB_BUSY_MS 2000
/* (file times and the clock may differ by this much) */
#define UNCLEAN_MARGIN_S 2
#define LOG_TAIL_MAX     65536
/* The log is cut short beyond this; its last LOG_KEEP bytes are kept. */
#define LOG_LIMIT (8L * 1024 * 1024)
#define LOG_KEEP  (4L * 1024 * 1024)
/* The index of the daemon's library by kind and container, made for the
 * daemon's cover lookups. */
#define KELVARA_MT_CLASS_INDEX "kelvara_class_parent"

/* The locations of the containers the configuration scans ("D" + path),
 * in both the stored spelling and the one the daemon records (no repeated
 * or trailing '/'). */
static void scanned_locations(const scan_folders &folders, std::vector<std::string> &out)
{
    for (const auto &f : folders) {
        std::string plain;
        out.push_back("D" + f.second);
        if (Normalise_Path(f.second.c_str(), PATH_DOTS_KEPT, plain)) out.push_back("D" + plain);
    }
}

/* The hash the daemon files a location under (with it, a location is
   found by its hash first). */
static void location_hash(sqlite3_context *context, int, sqlite3_value **values)
{
    const unsigned char *text = sqlite3_value_text(values[0]);
    unsigned int hash = 5381;
    for (; text && *text; text++) hash = ((hash << 5) + hash) ^ *text;
    sqlite3_result_int64(context, (sqlite3_int64)hash);
}

int Open_Media_Library(const char *database, sqlite3 **db)
{
    *db = NULL;
    struct stat st;
    if (stat(database, &st) != 0) return 0;
    sqlite3 *opened = NULL;
    if (sqlite3_open_v2(database, &opened, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK ||
        sqlite3_create_function(opened, "kelvara_location_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, NULL,
                                location_hash, NULL, NULL) != SQLITE_OK) {
        sqlite3_close(opened);
        return -EIO;
    }
    sqlite3_busy_timeout(opened, DB_BUSY_MS);
    *db = opened;
    return 0;
}

int Exec_Library_Sql(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, NULL, NULL, NULL) == SQLITE_OK ? 0 : -EIO;
}

static int fill_kept(sqlite3 *db, const std::vector<std::string> &locations)
{
    sqlite3_stmt *insert = NULL;
    int rc = Exec_Library_Sql(db, "CREATE TEMP TABLE kept(location TEXT)");
    if (rc == 0 && sqlite3_prepare_v2(db, "INSERT INTO kept VALUES(?1)", -1, &insert, NULL) != SQLITE_OK) rc = -EIO;
    for (size_t i = 0; rc == 0 && i < locations.size(); i++) {
        sqlite3_bind_text(insert, 1, locations[i].c_str(), (int)locations[i].size(), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) rc = -EIO;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return rc;
}

/* Which of the daemon's items to drop before a start, each rule on its
 * own; an item goes when any of them picks its file.
 *  - After a run that did not end cleanly the library holds items the
 *    daemon never laid out everywhere, and it never lays out again an item
 *    it has (not even when its file is newer than the mark: it compares
 *    each file with the newest it has seen in the folder so far): those
 *    whose files changed since that run began go, and are taken in anew.
 *  - Files of a type the configuration no longer takes (the converted
 *    formats, once their conversion is off): the daemon keeps their items,
 *    and TVs would list what they cannot open.
 *  - The JPEG copies of photos, once photos are no longer converted. */
struct drop_rules {
    time_t changed_from;                   /* 0: the last run ended in order */
    const std::vector<std::string> *taken; /* NULL or empty: no such rule */
    bool copies_kept;
};

static bool dropped(const char *path, const drop_rules &rules)
{
    static const char k_szCopies[] = KELVARA_MT_COPIES "/";
    if (!rules.copies_kept && strncmp(path, k_szCopies, sizeof k_szCopies - 1) == 0) return true;
    const char *name = strrchr(path, '/');
    if (rules.taken && !rules.taken->empty() && !Has_Extension(name ? name + 1 : path, *rules.taken)) return true;
    struct stat st;
    return rules.changed_from > 0 && stat(path, &st) == 0 && st.st_mtime >= rules.changed_from;
}

/* Drops the daemon's items of the files the rules pick, with their places
 * in the layout, in one pass over its files.  0, or a negative code. */
static int drop_items(sqlite3 *db, const drop_rules &rules)
{
    sqlite3_stmt *items = NULL, *insert = NULL;
    int rc = Exec_Library_Sql(db, "CREATE TEMP TABLE renew(id INTEGER)");
    if (rc == 0 && (sqlite3_prepare_v2(db,
                                       "SELECT id, location FROM mt_cds_object WHERE (object_type & 2) != 0 AND "
                                       "ref_id IS NULL AND location LIKE 'F/%'",
                                       -1, &items, NULL) != SQLITE_OK ||
                    sqlite3_prepare_v2(db, "INSERT INTO renew VALUES(?1)", -1, &insert, NULL) != SQLITE_OK))
        rc = -EIO;
    int step = SQLITE_DONE;
    bool any = false;
    while (rc == 0 && (step = sqlite3_step(items)) == SQLITE_ROW) {
        const char *location = (const char *)sqlite3_column_text(items, 1);
        if (!location || !dropped(location + 1, rules)) continue;
        any = true;
        sqlite3_bind_int64(insert, 1, sqlite3_column_int64(items, 0));
        if (sqlite3_step(insert) != SQLITE_DONE) rc = -EIO;
        sqlite3_reset(insert);
    }
    if (rc == 0 && step != SQLITE_DONE) rc = -EIO;
    sqlite3_finalize(items);
    sqlite3_finalize(insert);
    if (rc != 0 || !any) return rc;
    rc = Exec_Library_Sql(db, "BEGIN;"
                              "DELETE FROM mt_cds_object WHERE ref_id IN (SELECT id FROM renew);"
                              "DELETE FROM mt_cds_object WHERE id IN (SELECT id FROM renew);");
    /* and, as the daemon does when it drops items, the containers of its
       layout left empty (a folder removed meanwhile would keep them),
       from the bottom up */
    for (int depth = 0; rc == 0 && depth < 64; depth++) {
        rc = Exec_Library_Sql(db, "DELETE FROM mt_cds_object WHERE (object_type & 1) != 0 AND location LIKE 'V/%' AND "
                                  "id NOT IN (SELECT parent_id FROM mt_cds_object WHERE parent_id IS NOT NULL)");
        if (rc == 0 && sqlite3_changes(db) == 0) break;
    }
    if (rc == 0) rc = Exec_Library_Sql(db, "COMMIT");
    return rc;
}

int Prune_Media_Library(const char *database, const scan_folders &folders, time_t since, bool copies)
{
    struct stat st;
    if (stat(database, &st) != 0) return 0;
    /* The daemon writes its library whenever it takes in a change, and
       last when it stops: every file changed before then is in it. */
    const long long written = (long long)st.st_mtime;
    std::vector<std::string> locations;
    scanned_locations(folders, locations);
    /* (the copies of photos are a folder the configuration scans too) */
    if (copies) scanned_locations({{"", KELVARA_MT_COPIES}}, locations);
    sqlite3 *db = NULL;
    int rc = Open_Media_Library(database, &db);
    if (rc < 0 || !db) return rc;
    rc = fill_kept(db, locations);
    /* a database of another form (no such table) is left as it is */
    if (rc == 0)
        rc = Exec_Library_Sql(db, "BEGIN;"
                                  "DELETE FROM mt_autoscan WHERE obj_id IS NOT NULL AND obj_id NOT IN"
                                  " (SELECT id FROM mt_cds_object);"
                                  "DELETE FROM mt_autoscan WHERE persistent = 1 AND (obj_id IS NULL OR obj_id NOT IN"
                                  " (SELECT o.id FROM mt_cds_object o JOIN kept k ON o.location = k.location));"
                                  "COMMIT;");
    /* At its start the daemon imports again (under new ids, which TVs have
       kept) every file changed after its autoscan mark; it marks only the
       scan folder's own time when it stops, which files changed inside it
       since it was made are newer than. */
    if (rc == 0) {
        const std::string mark = "UPDATE mt_autoscan SET last_modified = " + std::to_string(written) +
                                 " WHERE last_modified IS NULL OR last_modified < " + std::to_string(written);
        rc = Exec_Library_Sql(db, mark.c_str());
    }
    /* The daemon looks for a folder's cover for every song it lists: among
       the pictures of the folders of every song in the list's container.
       Without an index by kind it reads all the list's songs again for each
       one (a page of 50 from a list of 3,500 songs: 0.7 s); with it, it
       reads the pictures only.  (It keeps indexes it does not know.) */
    if (rc == 0)
        rc = Exec_Library_Sql(db, "CREATE INDEX IF NOT EXISTS " KELVARA_MT_CLASS_INDEX
                                  " ON mt_cds_object(upnp_class, parent_id)");
    /* Files taken in twice at the same moment (many copied in at once) are
       listed twice, for good: the later copies of a file go, with the
       layout's items made of them, and an item filed twice in one list.
       (By the location's index: 50 ms at 300,000 objects.) */
    if (rc == 0)
        rc = Exec_Library_Sql(
            db, "CREATE TEMP TABLE twice AS SELECT d.id FROM mt_cds_object d WHERE d.ref_id IS NULL"
                " AND (d.object_type & 2) = 2 AND substr(d.location, 1, 1) = 'F' AND EXISTS (SELECT 1"
                " FROM mt_cds_object o INDEXED BY mt_location_parent WHERE o.location_hash = d.location_hash"
                " AND o.location = d.location AND o.id < d.id AND o.ref_id IS NULL AND (o.object_type & 2) = 2);"
                "INSERT INTO twice SELECT d.id FROM mt_cds_object d JOIN mt_cds_object o"
                " ON o.ref_id = d.ref_id AND o.parent_id = d.parent_id AND o.id < d.id;"
                "DELETE FROM mt_cds_object WHERE ref_id IN (SELECT id FROM twice) OR id IN (SELECT id FROM twice);"
                "DROP TABLE twice;"
                /* and items of files no longer there (a removal cut off) */
                "DELETE FROM mt_cds_object WHERE ref_id IS NOT NULL AND ref_id NOT IN (SELECT id FROM mt_cds_object)");
    /* With the library's statistics it looks the songs up by id instead of
       reading every song of the library, or every photo, for each album
       (44 ms for a library of 123,000 objects). */
    if (rc == 0) rc = Exec_Library_Sql(db, "ANALYZE");
    std::vector<std::string> taken = Taken_Extensions(NULL);
    drop_rules rules = {since > 0 ? since - UNCLEAN_MARGIN_S : 0, &taken, copies};
    if (rc == 0) rc = drop_items(db, rules);
    if (rc != 0) Exec_Library_Sql(db, "ROLLBACK");
    sqlite3_close(db);
    return rc;
}

int Rename_Library_Folders(const char *database, const std::vector<std::pair<std::string, std::string>> &renames)
{
    if (renames.empty()) return 0;
    sqlite3 *db = NULL;
    int rc = Open_Media_Library(database, &db);
    if (rc < 0 || !db) return rc;
    rc = Exec_Library_Sql(db, "BEGIN");
    /* the scan folder's container keeps its id and takes the new title;
       it and every container below it are filed under the new location */
    sqlite3_stmt *title = NULL, *moved = NULL;
    if (rc == 0 &&
        (sqlite3_prepare_v2(db, "UPDATE mt_cds_object SET dc_title = ?1 WHERE parent_id = 0 AND location = ?2", -1,
                            &title, NULL) != SQLITE_OK ||
         sqlite3_prepare_v2(db,
                            "UPDATE mt_cds_object SET location = ?1 || substr(location, length(?2) + 1),"
                            " location_hash = kelvara_location_hash(?1 || substr(location, length(?2) + 1))"
                            " WHERE location = ?2 OR substr(location, 1, length(?2) + 1) = ?2 || '/'",
                            -1, &moved, NULL) != SQLITE_OK))
        rc = -EIO;
    for (size_t i = 0; rc == 0 && i < renames.size(); i++) {
        /* (a name without '\\' is filed as written) */
        const std::string from = "V/" + renames[i].first, to = "V/" + renames[i].second;
        sqlite3_bind_text(title, 1, renames[i].second.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(title, 2, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(moved, 1, to.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(moved, 2, from.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(title) != SQLITE_DONE || sqlite3_step(moved) != SQLITE_DONE) rc = -EIO;
        sqlite3_reset(title);
        sqlite3_reset(moved);
    }
    sqlite3_finalize(title);
    sqlite3_finalize(moved);
    if (rc == 0) rc = Exec_Library_Sql(db, "COMMIT");
    if (rc != 0) Exec_Library_Sql(db, "ROLLBACK");
    sqlite3_close(db);
    return rc;
}

/* What follows mark in text: a version, or a version and the language of
 * its titles ("3", "3-de", "3-zh-Hant"); "" when it has none. */
static std::string mark_in(const std::string &text, const char *mark)
{
    size_t at = text.find(mark);
    if (at == std::string::npos) return "";
    at += strlen(mark);
    while (at < text.size() && text[at] == ' ') at++;
    size_t end = at;
    while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '-')) end++;
    return text.substr(at, end - at);
}

static std::string layout_in(const std::string &text)
{
    return mark_in(text, "kelvara-layout:");
}

/* The text of a script or stamp; "" when it cannot be read. */
static std::string whole_file(const char *path)
{
    char *data = NULL;
    size_t len = 0;
    if (Read_Whole_File(path, 1 << 20, &data, &len) < 0) return "";
    std::string text(data, len);
    free(data);
    return text;
}

std::string Script_Layout(const char *script)
{
    /* (titles in another language are another layout: the daemon keeps
       the containers it has made) */
    std::string text = whole_file(script), words = mark_in(text, "kelvara-words:");
    return layout_in(text) + (words.empty() ? "" : "-" + words);
}

bool Library_Layout_Changed(const char *database, const std::string &layout, const char *stamp)
{
    std::string built = layout_in(whole_file(stamp));
    if (access(database, F_OK) != 0) return false;
    return layout != built;
}

int Note_Library_Layout(const std::string &layout, const char *stamp)
{
    std::string text = "kelvara-layout: " + layout + "\n";
    return Replace_Whole_File(stamp, text.data(), text.size(), 0644);
}

int Set_Media_Library_Aside(const char *database)
{
    std::string db = database;
    if (rename(db.c_str(), (db + ".broken").c_str()) != 0 && errno != ENOENT) return -errno;
    /* the journal belongs to the database set aside; the daemon's own
       backup may hold the same damage */
    rename((db + "-journal").c_str(), (db + ".broken-journal").c_str());
    unlink((db + ".backup").c_str());
    Sync_Parent_Dir(database);
    return 0;
}

int Restore_Media_Library(const char *database)
{
    std::string db = database;
    if (access((db + ".broken").c_str(), F_OK) != 0) return -errno;
    unlink((db + "-journal").c_str());
    if (rename((db + ".broken").c_str(), db.c_str()) != 0) return -errno;
    rename((db + ".broken-journal").c_str(), (db + "-journal").c_str());
    Sync_Parent_Dir(database);
    return 0;
}

/* The log's text after byte offset from (its last LOG_TAIL_MAX bytes). */
static std::string log_since(const char *log, off_t from)
{
    int fd = open(log, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    off_t end = lseek(fd, 0, SEEK_END);
    if (from > end) from = 0; /* cut short since: what it holds now */
    if (end > from + LOG_TAIL_MAX) from = end - LOG_TAIL_MAX;
    std::string text;
    if (from >= 0 && end > from) {
        text.resize((size_t)(end - from));
        ssize_t n = pread(fd, &text[0], text.size(), from);
        text.resize(n > 0 ? (size_t)n : 0);
    }
    close(fd);
    return text;
}

int Keep_Log_Bounded(int fd, const char *log)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    if (st.st_size <= LOG_LIMIT) return 0;
    off_t end = st.st_size;
    /* its last part, whole lines, goes to "<log>.1"; a line not yet ended
       stays in the log */
    off_t from = end > LOG_KEEP ? end - LOG_KEEP : 0;
    std::string text((size_t)(end - from), '\0');
    int rd = open(log, O_RDONLY | O_CLOEXEC);
    ssize_t n = rd >= 0 ? pread(rd, &text[0], text.size(), from) : -1;
    int err = errno;
    if (rd >= 0) close(rd);
    if (n < 0) return -err;
    text.resize((size_t)n);
    size_t first = from > 0 ? text.find('\n') : std::string::npos;
    text.erase(0, first == std::string::npos ? 0 : first + 1);
    size_t last = text.rfind('\n');
    std::string open_line = last == std::string::npos ? text : text.substr(last + 1);
    text.resize(text.size() - open_line.size());
    int rc = Replace_Whole_File((std::string(log) + ".1").c_str(), text.data(), text.size(), 0644);
    if (rc < 0) return rc;
    /* (those who write it directly append: they go on at the start) */
    if (ftruncate(fd, 0) != 0) return -errno;
    return write(fd, open_line.data(), open_line.size()) == (ssize_t)open_line.size() ? 1 : -EIO;
}

bool Daemon_Said_Disk_Full(const char *log, off_t from)
{
    return log_since(log, from).find("disk is full") != std::string::npos;
}

bool Daemon_Said_Ready(const char *log, off_t from)
{
    /* written once the daemon has loaded its library and set up its scans */
    return log_since(log, from).find("The Web UI can be reached") != std::string::npos;
}

std::string Last_Daemon_Error(const char *log, off_t from)
{
    /* the daemon's error lines since then: the last that tells a cause
       (those after it are often what the daemon did about it, "upnp_cleanup
       ... failed"), else the last */
    std::string text = log_since(log, from);
    static const char k_szMark[] = "ERROR: ";
    std::string last, telling;
    for (size_t at = text.find(k_szMark); at != std::string::npos; at = text.find(k_szMark, at)) {
        at += sizeof k_szMark - 1;
        size_t eol = text.find('\n', at);
        last = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        if (strcmp(Mediatomb_Failure_Cause(last.c_str()), "unknown") != 0) telling = last;
    }
    return telling.empty() ? last : telling;
}

std::string Last_Daemon_Words(const char *log, off_t from)
{
    std::string text = log_since(log, from);
    std::vector<std::string> words;
    bool in_entry = false; /* (an entry's own further lines are indented) */
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        /* its log's entries begin with their date; the supervisor's lines
           with its name */
        if (line[0] >= '0' && line[0] <= '9') {
            in_entry = true;
            words.clear();
        } else if (line.compare(0, 10, "mediatomb:") == 0) {
            continue;
        } else if (start == 0 || !in_entry) {
            in_entry = false;
            words.push_back(line.substr(start));
        }
    }
    std::string out;
    for (size_t i = words.size() > 3 ? words.size() - 3 : 0; i < words.size(); i++)
        out += (out.empty() ? "" : " ") + words[i];
    return out;
}

bool Is_Library_Error(const std::string &error)
{
    return strcmp(Mediatomb_Failure_Cause(error.c_str()), "library") == 0;
}

/* The video a cached thumbnail was made of: the cache holds it at the
 * video's own path, below the cache's folder, with "-thumb.jpg" after. */
static const char *g_szThumbnailDir = NULL;
static int g_nThumbnailsDropped = 0;

static int prune_thumbnail(const char *path, const struct stat *st, int type, struct FTW *)
{
    static const char k_szSuffix[] = "-thumb.jpg";
    size_t base = strlen(g_szThumbnailDir), len = strlen(path), suffix = sizeof k_szSuffix - 1;
    if (type != FTW_F || !S_ISREG(st->st_mode) || len <= base + suffix || strcmp(path + len - suffix, k_szSuffix) != 0)
        return 0;
    std::string video(path + base, len - base - suffix);
    struct stat vs;
    /* gone, or changed since (another film of the same name): made anew
       when a TV asks; one the daemon's user cannot look at stays */
    bool stale = stat(video.c_str(), &vs) != 0 ? errno == ENOENT || errno == ENOTDIR : vs.st_mtime > st->st_mtime;
    if (stale && unlink(path) == 0) g_nThumbnailsDropped++;
    return 0;
}

int Prune_Thumbnails(const char *cache_dir)
{
    struct stat st;
    if (lstat(cache_dir, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    g_szThumbnailDir = cache_dir;
    g_nThumbnailsDropped = 0;
    int rc = nftw(cache_dir, prune_thumbnail, 16, FTW_PHYS | FTW_MOUNT);
    g_szThumbnailDir = NULL;
    return rc < 0 ? -errno : g_nThumbnailsDropped;
}

static int drop_copy(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP) rmdir(path);
    else if (type == FTW_F || type == FTW_SL) unlink(path);
    return 0;
}

void Drop_Photo_Copies(const char *copies)
{
    struct stat st;
    if (lstat(copies, &st) == 0 && S_ISDIR(st.st_mode)) nftw(copies, drop_copy, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}
