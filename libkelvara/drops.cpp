/* drops.cpp - the notes of scan folders taken off the running media
 * server, one line per change:
 *   <digest before> TAB <digest after> TAB <time told> (TAB <path>)... */
#include "drops.h"

#include "fileio.h"
#include "hex.h"
#include "hostsvc.h"
#include "kelvara.h"

#include <errno.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

// Keeps a chain of digests in a text file. drops_live_digest hashes the two generated files,
// drops_note adds one step from a digest to the next, and drops_follow walks those steps between
// two digests while gathering the dropped paths. drops_forget deletes the file, so the chain
// starts empty again. Only drops_note takes the lock.
#define DROPS_MAX     (64 * 1024)
#define DROPS_LOCK_MS 5000
#define LIVE_FILE_MAX (16 * 1024 * 1024)

std::string drops_live_digest(void)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // ok carries the first failure forward: later steps are skipped, yet the buffer and the
    // context are still freed.
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), NULL) == 1;
    for (const char *path : {KELVARA_MT_CONFIG, KELVARA_MT_IMPORT}) {
        char *text = NULL;
        size_t len = 0;
        ok = ok && Read_Whole_File(path, LIVE_FILE_MAX, &text, &len) == 0;
        /* (the length first: no two pairs of files read as one) */
        unsigned long long size = len;
        ok = ok && EVP_DigestUpdate(ctx, &size, sizeof size) == 1 && EVP_DigestUpdate(ctx, text, len) == 1;
        free(text);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &md_len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return "";
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    Hex_Encode(md, md_len, hex);
    return hex;
}

static std::string read_notes(void)
{
    char *text = NULL;
    size_t len = 0;
    if (Read_Whole_File(KELVARA_MT_DROPS, DROPS_MAX, &text, &len) != 0) return "";
    std::string all(text, len);
    free(text);
    return all;
}

int drops_note(const drop_note &note)
{
    std::string line = note.from + "\t" + note.to + "\t" + std::to_string((long long)note.told);
    for (const std::string &path : note.paths) {
        // Refused before the lock is taken, so the file stays untouched; a tab or line break would
        // shift the fields that drops_follow reads by position.
        if (path.empty() || path.find_first_of("\t\n") != std::string::npos) return -EINVAL;
        line += "\t" + path;
    }
    line += "\n";
    int lock = -1;
    int rc = Get_File_Lock(KELVARA_MT_DROPS, DROPS_LOCK_MS, &lock);
    if (rc < 0) return rc;
    // Read and rewrite share one hold of the lock, so two writers cannot lose each other's line.
    // Notes that cannot be read count as none.
    std::string all = read_notes() + line;
    rc = all.size() > DROPS_MAX ? -EFBIG : Replace_Whole_File(KELVARA_MT_DROPS, all.data(), all.size(), 0600);
    Release_File_Lock(lock);
    return rc;
}

static std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    // Empty fields are kept: "a", tab, tab, "b" gives three fields, the middle one empty.
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

bool drops_follow(const std::string &running, const std::string &now, std::vector<std::string> &paths, time_t *told)
{
    paths.clear();
    *told = 0;
    // An empty digest means the files could not be read, so it must not match anything.
    if (running.empty() || now.empty() || running == now) return false;
    std::vector<std::vector<std::string>> notes;
    const std::string all = read_notes();
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> fields = fields_of(all.substr(at, end - at));
        // A step needs both digests, the time and at least one path; shorter lines are passed
        // over.
        if (fields.size() >= 4) notes.push_back(fields);
    }
    /* each note taken once: no circle of notes can hold the walk */
    std::vector<bool> taken(notes.size(), false);
    // With notes A to B and B to C, running A and now C, the walk takes two rounds and gathers the
    // paths of both.
    std::string at = running;
    while (at != now) {
        size_t i = 0;
        while (i < notes.size() && (taken[i] || notes[i][0] != at)) i++;
        if (i == notes.size()) {
            // No unused note starts at this digest, so what was gathered so far is dropped and the
            // caller gets no partial result.
            paths.clear();
            *told = 0;
            return false;
        }
        taken[i] = true;
        at = notes[i][1];
        time_t when = (time_t)atoll(notes[i][2].c_str());
        // Zero stands for no time yet; times 50 and then 40 leave 40.
        if (*told == 0 || when < *told) *told = when;
        for (size_t f = 3; f < notes[i].size(); f++)
            if (std::find(paths.begin(), paths.end(), notes[i][f]) == paths.end()) paths.push_back(notes[i][f]);
    }
    return true;
}

void drops_forget(void)
{
    if (unlink(KELVARA_MT_DROPS) == 0) Sync_Parent_Dir(KELVARA_MT_DROPS);
}
