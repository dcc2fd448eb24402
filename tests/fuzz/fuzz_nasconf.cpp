/* The configuration-file reader on any bytes, and the round trip: what it
 * read, written and read again, is the same tree.  The skimming lookup
 * answers every section and key of the tree as the tree does. */
#include "nasconf.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

// Each input is put in a scratch file and parsed into a list of sections with key and value pairs.
// A list the reader accepts must survive writing and rereading unchanged; otherwise the process
// aborts, which the fuzzer records as a crash. The process id in the file names keeps parallel
// fuzzing processes apart.
static std::string temp_path(const char *what)
{
    return std::string("/tmp/kv-fuzz-nasconf-") + what + "." + std::to_string(getpid());
}

static bool same_trees(const _T_STR_SECT_NODE_ *a, const _T_STR_SECT_NODE_ *b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (strcmp(a->name, b->name) != 0) return false;
        const _T_STR_PAIR_NODE_ *p = a->pairs, *q = b->pairs;
        for (; p && q; p = p->next, q = q->next)
            if (strcmp(p->key, q->key) != 0 || strcmp(p->value, q->value) != 0) return false;
        if (p || q) return false;
    }
    // Both lists must end together: one that is merely the start of the other is not equal.
    return !a && !b;
}

/* Looks the first keys of the tree (and one absent key per section) up by
 * skimming the file, all in one pass, and compares with the tree. */
static void check_skim(const char *path, _T_STR_SECT_NODE_ *tree)
{
    std::vector<conf_lookup> wanted;
    for (const _T_STR_SECT_NODE_ *s = tree; s && wanted.size() < 16; s = s->next) {
        wanted.push_back({s->name, "\001absent", NULL, 0});
        for (const _T_STR_PAIR_NODE_ *p = s->pairs; p && wanted.size() < 16; p = p->next)
            wanted.push_back({s->name, p->key, NULL, 0});
    }
    if (Find_Conf_File_Values(path, wanted.data(), (int)wanted.size()) != 0) abort();
    for (conf_lookup &w : wanted) {
        const char *from_tree = NULL;
        if (Get_Sect_String_Pointer(tree, w.section, w.key, &from_tree) != w.rc) abort();
        if (!from_tree != !w.value || (w.value && strcmp(from_tree, w.value) != 0)) abort();
        free(w.value);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string in = temp_path("in"), out = temp_path("out");
    FILE *f = fopen(in.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _T_STR_SECT_NODE_ *first = NULL, *second = NULL;
    if (Read_Conf_File(in.c_str(), &first) >= 0) {
        if (Write_Conf_File(out.c_str(), first) < 0) abort();
        if (Read_Conf_File(out.c_str(), &second) < 0) abort();
        if (!same_trees(first, second)) abort();
        check_skim(in.c_str(), first);
    }
    Release_Sect_List(first);
    Release_Sect_List(second);
    return 0;
}
