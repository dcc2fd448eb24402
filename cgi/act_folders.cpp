/* act_folders.cpp - checking, adding, editing and removing scan folders. */
#include "acts.h"
#include "reply.h"
#include "cgiagent.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <errno.h>
#include <string.h>

/* The texts of one command's rule failures. */
struct rule_texts {
    const char *operation, *taken, *reserved, *overlap;
};

static void reply_rule_result(int rc, const rule_texts &texts)
{
    if (rc >= 0) Reply_Success();
    else if (rc == -EEXIST) Reply_Message(WEB_ERR_NAME_USED, texts.taken);
    else if (rc == ERR_RESERVED_NAME) Reply_Message(WEB_ERR_RESERVED, texts.reserved);
    else if (rc == -ELOOP) Reply_Message(WEB_ERR_OVERLAP, texts.overlap);
    else Reply_Library(texts.operation, rc);
}

void Act_Test_Name(O_CGI_AGENT &, const act_args &args)
{
    const char *name = args.text[TEST_NAME_NAME], *old_name = args.text[TEST_NAME_OLD];
    if (old_name && strcmp(old_name, name) == 0) {
        Reply_Success();
        return;
    }
    /* '/' separates the names of a name list: no folder may have it */
    if (strchr(name, '/')) {
        Reply_Code(WEB_ERR_BAD_PARAM);
        return;
    }
    int rc = Is_Scan_Pair_Name_Exist(name, NULL);
    if (rc == 0) Reply_Success();
    else if (rc == ERR_RESERVED_NAME) Reply_Message(WEB_ERR_OVERLAP, "The name is preserved for system.");
    else Reply_Message(WEB_ERR_NAME_USED, "The name has been used.");
}

/* The overlap list reply: the names of the folders the path would take in. */
static void reply_overlap_list(const _scan_pair_ *list)
{
    int total = 0;
    for (const _scan_pair_ *p = list; p; p = p->next) total++;
    reply_builder b;
    Build_List_Start(&b, total);
    for (const _scan_pair_ *p = list; p; p = p->next) Build_Item(&b, "name", p->name);
    Build_Reply(&b);
}

void Act_Test_Path(O_CGI_AGENT &, const act_args &args)
{
    const char *path = args.text[TEST_PATH_PATH], *old_path = args.text[TEST_PATH_OLD];
    if (old_path && strcmp(old_path, path) == 0) {
        Reply_Empty_List();
        return;
    }
    /* refused as add refuses it, before anything else is looked at */
    char share[256];
    int in_share = Get_Share_Name_From_Path(1, path, sizeof share, share);
    if (in_share == -EXDEV) {
        Reply_Share_Refused(share);
        return;
    }
    if (in_share < 0) {
        Reply_Message(WEB_ERR_NOT_IN_SHARE, "The path is not inside a shared folder.");
        return;
    }
    _scan_pair_ *list = NULL;
    int kind = -1;
    int rc = Is_Scan_Pair_Path_Overlapped(path, old_path, NULL, &list, &kind);
    if (rc == 0) Reply_Empty_List();
    else if (rc != 1) Reply_Library("Is_Scan_Pair_Path_Overlapped() is failed.", rc);
    else if (kind == 0) reply_overlap_list(list);
    else if (kind == 1) Reply_Overlap(WEB_ERR_OVERLAP, list ? list->name : "");
    else if (kind == 2) Reply_Overlap(WEB_ERR_NAME_USED, list ? list->name : "");
    else Reply_Library("Unexpected overlapping type from Is_Scan_Pair_Path_Overlapped().", kind);
    Release_Upnp_Scan_List(list);
}

/* The kinds of media a folder is to serve (absent or empty: all), or -1
 * when the text is no list of them: the 5302 reply has then been written. */
static int media_param(const char *text)
{
    int media = Parse_Scan_Media(text);
    if (media < 0) Reply_Code(WEB_ERR_BAD_PARAM);
    return media;
}

void Act_Add(O_CGI_AGENT &, const act_args &args)
{
    const char *name = args.text[ADD_NAME], *path = args.text[ADD_PATH], *overlap = args.text[ADD_OVERLAP];
    int media = media_param(args.text[ADD_MEDIA]);
    if (media < 0) return;
    const rule_texts texts = {"Add_Upnp_Scan_Pair() is failed.", "The name has been used.",
                              "The name is preserved for the system.",
                              "The specified path is overlapped with existed pair."};
    if (!overlap) {
        reply_rule_result(Add_Upnp_Scan_Pair_Media(name, path, media, 1, 0), texts);
        return;
    }
    /* the folders it takes in go only when the new one may come (the pause
       between the two lies inside the library) */
    int stage = 0;
    int rc = Replace_Upnp_Scan_Pairs_Media(overlap, name, path, media, &stage);
    if (rc < 0 && stage == 0) Reply_Library("Remove_Upnp_Scan_Pairs() is failed.", rc);
    else reply_rule_result(rc, texts);
}

/* The kinds the stored folder name serves (all, when there is none). */
static int stored_media(const char *name)
{
    _scan_pair_ *list = NULL;
    int media = SCAN_MEDIA_ALL;
    if (Get_Upnp_Conf(0, -1, NULL, NULL, &list, NULL) >= 0)
        for (const _scan_pair_ *p = list; p; p = p->next)
            if (strcmp(p->name, name) == 0) media = p->media;
    Release_Upnp_Scan_List(list);
    return media;
}

void Act_Edit(O_CGI_AGENT &, const act_args &args)
{
    const char *name = args.text[EDIT_NAME], *new_name = args.text[EDIT_NEW_NAME], *path = args.text[EDIT_PATH],
               *overlap = args.text[EDIT_OVERLAP];
    /* an edit that does not say what the folder serves keeps what it
       serves: a script renaming a video-only folder must not widen it */
    int media = args.text[EDIT_MEDIA] ? media_param(args.text[EDIT_MEDIA]) : stored_media(name);
    if (media < 0) return;
    reply_rule_result(Edit_Upnp_Scan_Pair_Media(name, new_name, path, overlap, media),
                      {"Edit_Upnp_Scan_Pair() is failed.", "The new name has been used.",
                       "The new name is preserved for the system.", "The new path is overlapped with existed pair."});
}

void Act_Remove(O_CGI_AGENT &, const act_args &args)
{
    const char *names = args.text[NAME_PARAM];
    int rc = Remove_Upnp_Scan_Pairs(names, 1);
    if (rc < 0) Reply_Library("Remove_Upnp_Scan_Pair() is failed.", rc);
    else Reply_Success();
}
