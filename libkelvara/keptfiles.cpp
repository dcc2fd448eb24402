/* keptfiles.cpp - the list of files kept from the media server: one record
 * per file, "<size>\t<seconds>\t<nanoseconds>\t<why>\t<path>" ended by a
 * NUL (a path may hold any other byte). */
#include "keptfiles.h"
#include "kelvara.h"
#include "fileio.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define KEPT_MAX_BYTES (4 * 1024 * 1024)

std::string kept_files_text(const std::vector<kept_file> &list)
{
    std::string out;
    for (const kept_file &f : list) {
        char head[80];
        snprintf(head, sizeof head, "%lld\t%lld\t%ld\t%c\t", (long long)f.size, (long long)f.mtime.tv_sec,
                 (long)f.mtime.tv_nsec, f.why);
        out += head;
        out += f.path;
        out += '\0';
    }
    return out;
}

std::vector<kept_file> kept_files_parse(const std::string &text)
{
    std::vector<kept_file> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        std::string record = text.substr(at, end - at);
        at = end + 1;
        long long size = 0, sec = 0;
        long nsec = 0;
        char why = 0;
        int used = 0;
        if (sscanf(record.c_str(), "%lld\t%lld\t%ld\t%c\t%n", &size, &sec, &nsec, &why, &used) != 4 || used <= 0)
            continue;
        kept_file f;
        f.path = record.substr((size_t)used);
        f.size = (off_t)size;
        f.mtime.tv_sec = (time_t)sec;
        f.mtime.tv_nsec = nsec;
        f.why = why;
        if (!f.path.empty() && f.path[0] == '/' && (why == KEPT_UNREADABLE_PHOTO || why == KEPT_SLOW)) out.push_back(f);
    }
    return out;
}

std::vector<kept_file> kept_files_read(void)
{
    char *text = NULL;
    size_t len = 0;
    if (Read_Whole_File(KELVARA_MT_KEPT, KEPT_MAX_BYTES, &text, &len) != 0) return {};
    std::vector<kept_file> out = kept_files_parse(std::string(text, len));
    free(text);
    return out;
}

int kept_files_write(const std::vector<kept_file> &list)
{
    if (list.empty()) return unlink(KELVARA_MT_KEPT) == 0 || errno == ENOENT ? 0 : -errno;
    std::string text = kept_files_text(list);
    return Replace_Whole_File(KELVARA_MT_KEPT, text.data(), text.size(), 0644);
}
