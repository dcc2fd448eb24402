/* folders.cpp - the scan folders of the settings. */
#include "folders.h"

#include "extmap.h"
#include "kelvara.h"
#include "nasconf.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

int Read_Scan_Folders(std::vector<std::pair<std::string, std::string>> &out)
{
    out.clear();
    // A failed read returns with out already emptied, so a caller never sees folders left from an
    // earlier call.
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(KELVARA_CONF_PATH, &tree);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
    // Settings without the section give an empty list and still 0; the pairs are copied into out,
    // as the tree they come from is released next.
    for (const _T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next)
        out.emplace_back(p->key, p->value);
    Release_Sect_List(tree);
    return 0;
}

std::vector<std::string> Taken_Extensions(const char *mime)
{
    int transcode = 0;
    // A negative result from the reader counts as transcoding off (0), so the list is still built.
    if (Get_Conf_File_Integer_Value(KELVARA_CONF_PATH, KELVARA_SECTION_GLOBAL, KELVARA_KEY_TRANSCODE, &transcode) < 0)
        transcode = 0;
    std::vector<std::string> out;
    for (const taken_type &t : extmap_taken_types(transcode))
        if (!mime || strcmp(mime, t.mime) == 0) out.push_back(t.ext);
    return out;
}

bool Has_Extension(const char *name, const std::vector<std::string> &extensions)
{
    // Only what follows the last dot counts: "a.tar.gz" is compared as "gz", so the extensions
    // must come without a dot. Pass a bare file name, since a dot in a folder's name would be
    // found too.
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name) return false;
    for (const std::string &ext : extensions)
        if (strcasecmp(ext.c_str(), dot + 1) == 0) return true;
    return false;
}

bool Photo_Copies_Wanted(std::vector<std::string> &folders)
{
    folders.clear();
    FILE *f = fopen(KELVARA_MT_CONFIG, "re");
    if (!f) return false;
    char line[4096];
    bool wanted = false;
    while (!wanted && fgets(line, sizeof line, f))
        wanted = strstr(line, "<directory location=\"" KELVARA_MT_COPIES "\"") != NULL;
    fclose(f);
    if (!wanted) return false;
    _T_STR_SECT_NODE_ *tree = NULL;
    // The daemon's configuration alone decides the answer; unreadable settings still give true,
    // with folders left empty.
    if (Read_Conf_File(KELVARA_CONF_PATH, &tree) < 0) return true;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
    _T_STR_SECT_NODE_ *kinds = Find_Sect_Node(tree, SCAN_MEDIA_SECTION);
    for (const _T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next) {
        if (!p->value || !p->value[0]) continue;
        /* (a folder without kinds of its own serves all three) */
        const char *media = NULL;
        // There is no break, so the last entry for a folder's key wins.
        for (const _T_STR_PAIR_NODE_ *k = kinds ? kinds->pairs : NULL; k; k = k->next)
            if (strcmp(k->key, p->key) == 0) media = k->value;
        if (!media || strstr(media, "photo")) folders.push_back(p->value);
    }
    Release_Sect_List(tree);
    return true;
}
