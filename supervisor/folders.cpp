/* folders.cpp - the scan folders of the settings. */
#include "folders.h"

#include "kelvara.h"
#include "nasconf.h"

// Copies the autoscan section's pairs out of the settings file into strings, so they outlive the
// parsed tree.
int Read_Scan_Folders(std::vector<std::pair<std::string, std::string>> &out)
{
    out.clear();
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(KELVARA_CONF_PATH, &tree);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
    // Without that section the result is 0 and an empty list.
    for (const _T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next)
        out.emplace_back(p->key, p->value);
    Release_Sect_List(tree);
    return 0;
}
