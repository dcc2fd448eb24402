/* watchneeds.cpp - the note of what the kernel can watch and what the
 * daemon's user can read, one line per value:
 *   directories <n>[+]
 *   limit <n>
 *   network <names>
 *   unreadable <n>[+]
 *   unreadable_folders <names>
 * ("+": at least that many).  Names are '/'-joined folder names, which
 * hold no line break. */
#include "watchneeds.h"

#include "fileio.h"
#include "kelvara.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static std::string count_text(long n, bool more)
{
    return std::to_string(n) + (more ? "+" : "");
}

static std::string one_line(std::string names)
{
    for (char &c : names)
        if (c == '\n' || c == '\r') c = ' ';
    return names;
}

int watch_needs_write(const watch_needs &w)
{
    std::string text = "directories " + count_text(w.dirs, w.more_dirs) + "\nlimit " + std::to_string(w.limit) +
                       "\nnetwork " + one_line(w.network) + "\nunreadable " +
                       count_text(w.unreadable, w.more_unreadable) + "\nunreadable_folders " +
                       one_line(w.unreadable_folders) + "\n";
    return Replace_Whole_File(KELVARA_MT_WATCHES, text.data(), text.size(), 0644);
}

/* The count at text, and whether it is followed by '+'. */
static long count_at(const char *text, bool *more)
{
    char *end = NULL;
    long n = strtol(text, &end, 10);
    *more = end && *end == '+';
    return n;
}

watch_needs watch_needs_read(void)
{
    watch_needs w;
    FILE *f = fopen(KELVARA_MT_WATCHES, "re");
    if (!f) return w;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "directories ", 12) == 0) w.dirs = count_at(line + 12, &w.more_dirs);
        else if (strncmp(line, "limit ", 6) == 0) w.limit = atol(line + 6);
        else if (strncmp(line, "network ", 8) == 0) w.network = line + 8;
        else if (strncmp(line, "unreadable ", 11) == 0) w.unreadable = count_at(line + 11, &w.more_unreadable);
        else if (strncmp(line, "unreadable_folders ", 19) == 0) w.unreadable_folders = line + 19;
    }
    fclose(f);
    return w;
}
