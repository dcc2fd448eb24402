/* splitlists.cpp - long lists of the library split into lists of their
 * titles' first letters ("Sa–Se", "Sh–Sy"), so that no list a TV opens
 * holds more than LIST_MAX entries.  Done between two runs of the daemon,
 * which files new items in the long list itself until its next start. */
#include "medialib.h"
#include "splitnames.h"

#include <errno.h>
#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

/* Lists this process made, by id: only those are merged or made anew. */
#define SPLIT_TABLE "kelvara_split"

namespace {

struct entry {
    long long id;
    std::string title;
};

/* How a prefix is shown: its first letter capital, as the letter lists are. */
std::string shown(std::string prefix)
{
    if (!prefix.empty() && prefix[0] >= 'a' && prefix[0] <= 'z') prefix[0] = (char)(prefix[0] - 'a' + 'A');
    return prefix;
}

struct chunk {
    std::string title;
    size_t from, to; /* entries [from, to) of the sorted list */
};

/* Packs entries [from, to), sorted by title, into lists of at most max:
 * whole groups of the same first depth characters together, a group too
 * large for one list split by one character more. */
void pack(const std::vector<entry> &all, size_t from, size_t to, size_t depth, size_t max, std::vector<chunk> &out)
{
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t i = from; i < to;) {
        size_t j = i + 1;
        std::string g = split_group(all[i].title, depth);
        while (j < to && split_group(all[j].title, depth) == g) j++;
        groups.emplace_back(i, j);
        i = j;
    }
    /* titles alike this far: past their length, only the count divides */
    if (groups.size() == 1 && split_first_chars(all[from].title, depth).size() == all[from].title.size()) {
        for (size_t i = from; i < to; i += max) {
            size_t end = std::min(to, i + max);
            out.push_back(
                {shown(split_first_chars(all[i].title, depth)) + " " + std::to_string(out.size() + 1), i, end});
        }
        return;
    }
    for (size_t k = 0; k < groups.size();) {
        size_t start = groups[k].first, end = groups[k].second;
        if (end - start > max) {
            pack(all, start, end, depth + 1, max, out);
            k++;
            continue;
        }
        size_t last = k;
        while (last + 1 < groups.size() && groups[last + 1].second - groups[last + 1].first <= max &&
               groups[last + 1].second - start <= max)
            last++;
        end = groups[last].second;
        std::string a = shown(split_group(all[start].title, depth)), b = shown(split_group(all[end - 1].title, depth));
        out.push_back({a == b ? a : a + SPLIT_DASH + b, start, end});
        k = last + 1;
    }
}

/* A title as a part of a location: '\' and '/' escaped as the daemon does. */
std::string escaped(const std::string &title)
{
    std::string out;
    for (char c : title) {
        if (c == '\\' || c == '/') out += '\\';
        out += c;
    }
    return out;
}

/* One long list (or one split before): its items gathered, packed anew,
 * the lists that stay kept under their ids. */
int split_one(sqlite3 *db, long long list, const std::string &location, size_t max)
{
    std::vector<entry> items;
    std::map<std::string, long long> made; /* the lists made before, by title */
    sqlite3_stmt *q = NULL;
    int rc = 0;
    if (sqlite3_prepare_v2(db,
                           "SELECT o.id, o.dc_title FROM mt_cds_object o WHERE o.parent_id = ?1"
                           " AND (o.object_type & 2) = 2 UNION ALL"
                           " SELECT o.id, o.dc_title FROM mt_cds_object o JOIN " SPLIT_TABLE " s ON o.parent_id = s.id"
                           " WHERE s.parent = ?1 AND (o.object_type & 2) = 2",
                           -1, &q, NULL) != SQLITE_OK)
        return -EIO;
    sqlite3_bind_int64(q, 1, list);
    while (sqlite3_step(q) == SQLITE_ROW) {
        const char *title = (const char *)sqlite3_column_text(q, 1);
        items.push_back({sqlite3_column_int64(q, 0), title ? title : ""});
    }
    sqlite3_finalize(q);
    if (sqlite3_prepare_v2(db,
                           "SELECT s.id, o.dc_title FROM " SPLIT_TABLE " s JOIN mt_cds_object o ON o.id = s.id"
                           " WHERE s.parent = ?1",
                           -1, &q, NULL) != SQLITE_OK)
        return -EIO;
    sqlite3_bind_int64(q, 1, list);
    while (sqlite3_step(q) == SQLITE_ROW) {
        const char *title = (const char *)sqlite3_column_text(q, 1);
        made[title ? title : ""] = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    /* as the daemon orders them (by title, bytewise) */
    std::stable_sort(items.begin(), items.end(), [](const entry &a, const entry &b) { return a.title < b.title; });
    std::vector<chunk> chunks;
    if (items.size() > max) pack(items, 0, items.size(), 1, max, chunks);
    sqlite3_stmt *add = NULL, *keep = NULL, *move = NULL;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO mt_cds_object (id, parent_id, object_type, upnp_class, dc_title, location,"
                           " location_hash, update_id, flags) SELECT MAX(id) + 1, ?1, 1, 'object.container', ?2, ?3,"
                           " kelvara_location_hash(?3), 0, 1 FROM mt_cds_object",
                           -1, &add, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO " SPLIT_TABLE " (id, parent) VALUES (last_insert_rowid(), ?1)", -1, &keep,
                           NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "UPDATE mt_cds_object SET parent_id = ?1 WHERE id = ?2", -1, &move, NULL) != SQLITE_OK)
        rc = -EIO;
    auto moved_to = [&](long long target, size_t from, size_t to) {
        for (size_t i = from; rc == 0 && i < to; i++) {
            sqlite3_bind_int64(move, 1, target);
            sqlite3_bind_int64(move, 2, items[i].id);
            if (sqlite3_step(move) != SQLITE_DONE) rc = -EIO;
            sqlite3_reset(move);
        }
    };
    if (chunks.empty()) moved_to(list, 0, items.size());
    for (const chunk &c : chunks) {
        long long id = 0;
        auto found = made.find(c.title);
        if (found != made.end()) {
            id = found->second;
            made.erase(found);
        } else if (rc == 0) {
            const std::string where = location + "/" + escaped(c.title);
            sqlite3_bind_int64(add, 1, list);
            sqlite3_bind_text(add, 2, c.title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(add, 3, where.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(keep, 1, list);
            if (sqlite3_step(add) != SQLITE_DONE || sqlite3_step(keep) != SQLITE_DONE) rc = -EIO;
            id = sqlite3_last_insert_rowid(db);
            sqlite3_reset(add);
            sqlite3_reset(keep);
        }
        moved_to(id, c.from, c.to);
    }
    sqlite3_finalize(add);
    sqlite3_finalize(keep);
    sqlite3_finalize(move);
    /* lists no longer wanted (emptied above) */
    for (const auto &gone : made) {
        if (rc != 0) break;
        const std::string sql = "DELETE FROM mt_cds_object WHERE id = " + std::to_string(gone.second) +
                                ";DELETE FROM " SPLIT_TABLE " WHERE id = " + std::to_string(gone.second);
        rc = Exec_Library_Sql(db, sql.c_str());
    }
    return rc;
}

} // namespace

int Split_Long_Lists(const char *database, size_t max)
{
    sqlite3 *db = NULL;
    int rc = Open_Media_Library(database, &db);
    if (rc < 0 || !db) return rc;
    rc = Exec_Library_Sql(db, "CREATE TABLE IF NOT EXISTS " SPLIT_TABLE " (id INTEGER PRIMARY KEY, parent INTEGER);"
                              "DELETE FROM " SPLIT_TABLE " WHERE id NOT IN (SELECT id FROM mt_cds_object);"
                              "BEGIN");
    /* the daemon's own lists (its filesystem view aside) that are too long,
       and those split before, which may be merged or split otherwise now */
    std::vector<std::pair<long long, std::string>> lists;
    sqlite3_stmt *q = NULL;
    if (rc == 0 &&
        sqlite3_prepare_v2(db,
                           "SELECT c.id, c.location FROM mt_cds_object c WHERE c.object_type = 1 AND"
                           " substr(c.location, 1, 1) = 'V' AND c.id NOT IN (SELECT id FROM " SPLIT_TABLE ") AND"
                           " (c.id IN (SELECT parent FROM " SPLIT_TABLE ") OR (SELECT COUNT(*) FROM mt_cds_object i"
                           " WHERE i.parent_id = c.id AND (i.object_type & 2) = 2) > ?1)",
                           -1, &q, NULL) != SQLITE_OK)
        rc = -EIO;
    if (q) sqlite3_bind_int64(q, 1, (sqlite3_int64)max);
    while (rc == 0 && sqlite3_step(q) == SQLITE_ROW) {
        const char *location = (const char *)sqlite3_column_text(q, 1);
        lists.emplace_back(sqlite3_column_int64(q, 0), location ? location : "");
    }
    sqlite3_finalize(q);
    for (size_t i = 0; rc == 0 && i < lists.size(); i++) rc = split_one(db, lists[i].first, lists[i].second, max);
    if (rc == 0) rc = Exec_Library_Sql(db, "COMMIT");
    if (rc != 0) Exec_Library_Sql(db, "ROLLBACK");
    sqlite3_close(db);
    return rc;
}
