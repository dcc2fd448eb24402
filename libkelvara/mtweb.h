/* mtweb.h - the web-interface client's session, for the library's own
 * callers that need more than Remove_Mediatomb_Auto_Scan_Path tells. */
#ifndef KELVARA_MTWEB_H
#define KELVARA_MTWEB_H

#include <stddef.h>

#include <string>
#include <vector>

/* The parts of a list joined by sep (not empty: "//" joins paths, "/"
 * names), in order, empty ones left out; none for NULL. */
std::vector<std::string> Split_List(const char *list, const char *sep);

/* Runs one removal session on the media server's web interface (at the
 * address of the bound device) that ends within budget_ms: a web interface
 * that is still starting is retried meanwhile.  Folders of spared ("//"-
 * joined, may be NULL) that lie inside a path stay: of such a path only
 * what lies outside them goes.  The result is that of
 * Remove_Mediatomb_Auto_Scan_Path; *incomplete is set to 1 when a path was
 * passed over because one of its transfers failed (so it may still be
 * there), 0 otherwise. */
int Run_Removal_Session(const char *paths, const char *spared, const char *password, int budget_ms,
                        int *incomplete);

/* Waits up to wait_ms for the web interface to answer.  0 when it does,
 * a negative code when it did not in time. */
int Wait_Mediatomb_Web(int wait_ms);

/* The text of member key of a JSON reply, copied into out (size bytes):
 * 0, ERR_JSON_PARSE, -ENOKEY, -ENODATA or -EOVERFLOW. */
int Get_Reply_Member(const char *reply, const char *key, char *out, size_t size);

/* Looks the container titled title (title_len bytes, compared byte-wise)
 * up in a reply listing child containers: 0 with its id (at least 1) and
 * whether its autoscan is defined in the configuration; -ENOENT when the
 * reply is no such list, an element before the match has no title, no
 * element matches, or the match's id is not a valid id. */
int Find_Child_Container(const char *reply, const char *title, size_t title_len, int *id,
                         int *persistent);

#endif
