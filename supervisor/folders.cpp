/* folders.cpp - the scan folders of the settings. */
#include "folders.h"

#include "kelvara.h"
#include "nasconf.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

int Read_Scan_Folders(std::vector<std::pair<std::string, std::string>> &out)
{
    out.clear();
    _T_STR_SECT_NODE_ *tree = NULL;
    int rc = Read_Conf_File(KELVARA_CONF_PATH, &tree);
    if (rc < 0) return rc;
    _T_STR_SECT_NODE_ *autoscan = Find_Sect_Node(tree, KELVARA_SECTION_AUTOSCAN);
    for (const _T_STR_PAIR_NODE_ *p = autoscan ? autoscan->pairs : NULL; p; p = p->next)
        out.emplace_back(p->key, p->value);
    Release_Sect_List(tree);
    return 0;
}

std::vector<std::string> Taken_Extensions(const char *mime)
{
    std::vector<std::string> out;
    FILE *f = fopen(KELVARA_MT_CONFIG, "re");
    if (!f) return out;
    char line[1024], ext[64], to[128];
    bool inside = false;
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "<extension-mimetype")) inside = true;
        if (strstr(line, "</extension-mimetype>")) inside = false;
        if (inside && sscanf(line, " <map from=\"%63[^\"]\" to=\"%127[^\"]\"", ext, to) == 2 &&
            (!mime || strcmp(mime, to) == 0))
            out.push_back(ext);
    }
    fclose(f);
    return out;
}

bool Has_Extension(const char *name, const std::vector<std::string> &extensions)
{
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name) return false;
    for (const std::string &ext : extensions)
        if (strcasecmp(ext.c_str(), dot + 1) == 0) return true;
    return false;
}
