/* plainalbums.cpp - albums with no cover listed as plain lists.
 *
 * For every album it lists that has no cover picture beside its songs, the
 * daemon loads the album's songs one by one, looking for one with a
 * picture in its file; when none has, it has loaded them all.  A page of
 * 200 albums of 100 songs took 2.5 s that way.  So, between two runs, an
 * album none of whose songs carries a picture and that has no cover file
 * is made a plain list, for which the daemon only asks for a cover file
 * (one indexed lookup, so a cover put in later still shows).  An album
 * made plain that has a cover by the next start is an album again; those
 * made plain are noted with their location, as ids are used again. */
#include "medialib.h"

#include <sqlite3.h>

#define PLAIN_TABLE "kelvara_plain_album"
#define ALBUM_CLASS "'object.container.album.musicAlbum'"
#define PLAIN_CLASS "'object.container'"
#define TRACK_CLASS "'object.item.audioItem.musicTrack'"

/* Has the album c a cover as the daemon looks for one: a song of it whose
   file carries a picture (a resource past the first, of the ID3, MP4,
   FLAC, fan-art or URL handler; a song filed in a list takes what it
   lacks from its file's own item), or a picture named as covers are in a
   folder of its songs or in the album itself. */
#define HAS_COVER                                                                                                      \
    "(EXISTS (SELECT 1 FROM mt_cds_object t LEFT JOIN mt_cds_object o ON o.id = t.ref_id"                              \
    "  WHERE t.parent_id = c.id AND t.object_type <> 1"                                                                \
    "  AND COALESCE(t.upnp_class, o.upnp_class) = " TRACK_CLASS                                                        \
    "  AND COALESCE(t.resources, o.resources) GLOB '*|[24578]~*')"                                                     \
    " OR EXISTS (SELECT 1 FROM mt_cds_object i WHERE i.upnp_class = 'object.item.imageItem'"                           \
    "  AND (lower(i.dc_title) LIKE 'cover.jp%' OR lower(i.dc_title) LIKE 'albumart%.jp%'"                              \
    "   OR lower(i.dc_title) LIKE 'album.jp%' OR lower(i.dc_title) LIKE 'front.jp%'"                                   \
    "   OR lower(i.dc_title) LIKE 'folder.jp%')"                                                                       \
    "  AND (i.parent_id = c.id OR i.parent_id IN (SELECT s.parent_id FROM mt_cds_object s"                             \
    "   WHERE s.upnp_class = " TRACK_CLASS " AND s.id IN (SELECT ref_id FROM mt_cds_object"                            \
    "    WHERE parent_id = c.id AND object_type = 2)))))"

int Plain_Coverless_Albums(const char *database)
{
    sqlite3 *db = NULL;
    int rc = Open_Media_Library(database, &db);
    if (rc < 0 || !db) return rc;
    rc = Exec_Library_Sql(
        db, "BEGIN;"
            "CREATE TABLE IF NOT EXISTS " PLAIN_TABLE "(id INTEGER PRIMARY KEY, location TEXT NOT NULL);"
            /* notes of lists gone, or of an id used again for another */
            "DELETE FROM " PLAIN_TABLE " WHERE NOT EXISTS (SELECT 1 FROM mt_cds_object c WHERE c.id = " PLAIN_TABLE
            ".id AND c.location = " PLAIN_TABLE ".location AND c.upnp_class = " PLAIN_CLASS ");"
            /* made plain before and given a cover since: an album again */
            "UPDATE mt_cds_object AS c SET upnp_class = " ALBUM_CLASS " WHERE id IN (SELECT id FROM " PLAIN_TABLE
            ") AND " HAS_COVER ";"
            "DELETE FROM " PLAIN_TABLE " WHERE id IN (SELECT id FROM mt_cds_object WHERE upnp_class = " ALBUM_CLASS ");"
            "INSERT INTO " PLAIN_TABLE " SELECT c.id, c.location FROM mt_cds_object c WHERE c.upnp_class = " ALBUM_CLASS
            " AND c.location IS NOT NULL AND NOT " HAS_COVER ";"
            "UPDATE mt_cds_object SET upnp_class = " PLAIN_CLASS " WHERE id IN (SELECT id FROM " PLAIN_TABLE
            ") AND upnp_class = " ALBUM_CLASS ";"
            "COMMIT");
    if (rc != 0) Exec_Library_Sql(db, "ROLLBACK");
    sqlite3_close(db);
    return rc;
}
