/* The configuration-file reader on any bytes, and the round trip: what it
 * read, written and read again, is the same tree. */
#include "nasconf.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string in = temp_path("in"), out = temp_path("out");
    FILE *f = fopen(in.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _T_STR_SECT_NODE_ *first = NULL, *second = NULL;
    // A refused input is a normal outcome, so only accepted ones go on to the round trip.
    if (Read_Conf_File(in.c_str(), &first) >= 0) {
        if (Write_Conf_File(out.c_str(), first) < 0) abort();
        if (Read_Conf_File(out.c_str(), &second) < 0) abort();
        if (!same_trees(first, second)) abort();
    }
    Release_Sect_List(first);
    Release_Sect_List(second);
    return 0;
}
