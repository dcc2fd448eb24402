/* The scan-folder rules: reserved and taken names, overlapping paths. */
#include "kelvara.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Keeps the order of the list, so the comparisons below check the order of the folders as well as
// their names. A NULL list gives an empty vector.
std::vector<std::string> names(const _scan_pair_ *l)
{
    std::vector<std::string> out;
    for (; l; l = l->next) out.push_back(l->name);
    return out;
}

class ScanRules : public ::testing::Test {
protected:
    void SetUp() override { Reset_Root(); }
    // The text goes right behind the section's header, so it must consist of whole "Name=path"
    // lines; an empty one leaves the section present but without folders.
    void stored(const std::string &autoscan) { Write_File(KELVARA_CONF_PATH, "[Global]\n[Autoscan]\n" + autoscan); }
};

TEST_F(ScanRules, NamesAreCheckedAgainstStoredAndReservedOnes)
{
    // 1 means taken, 0 free, and a negative value is an error. Case is ignored but blanks count: "
    // Music" is free beside "Music", and "PC Directory " with its trailing blank is not the
    // reserved name.
    struct {
        const char *name;
        int expect;
    } cases[] = {
        {"Music", 1},
        {"music", 1},
        {"MUSIC", 1},
        {"Music1", 0},
        {" Music", 0},
        {"pc directory", ERR_RESERVED_NAME},
        {"PC DIRECTORY", ERR_RESERVED_NAME},
        {"PC Directory ", 0},
        {"", -EINVAL},
    };
    stored("Music=/volume1/Music\n");
    for (const auto &c : cases) EXPECT_EQ(c.expect, Is_Scan_Pair_Name_Exist(c.name, NULL)) << c.name;
    EXPECT_EQ(-EINVAL, Is_Scan_Pair_Name_Exist(NULL, NULL));

    /* a given list is used as it is */
    _scan_pair_ given = {NULL, (char *)"Other", (char *)"/v/o", SCAN_MEDIA_ALL};
    // "Music" is still stored in the file, so the 0 shows that the file is not consulted when a
    // list is given.
    EXPECT_EQ(0, Is_Scan_Pair_Name_Exist("Music", &given));
    EXPECT_EQ(1, Is_Scan_Pair_Name_Exist("OTHER", &given));

    /* the reserved name is refused before the file is read */
    unlink(KELVARA_CONF_PATH);
    EXPECT_EQ(ERR_RESERVED_NAME, Is_Scan_Pair_Name_Exist("Pc Directory", NULL));
    // Without settings the answer is the read's error, not 0: a name must not pass for free
    // because the file could not be read.
    EXPECT_EQ(-ENOENT, Is_Scan_Pair_Name_Exist("Music", NULL));
    stored("");
    EXPECT_EQ(0, Is_Scan_Pair_Name_Exist("Music", NULL));
}

TEST_F(ScanRules, AFolderMayNotOverlapAnother)
{
    // The kind tells how the tested path lies to a stored one: 0 it contains it, 1 it lies inside
    // it, 2 it is the same directory, -1 no overlap. old_path names a stored folder to be left
    // out, so "/volume1/Music" does not collide with itself when it is also the old path.
    struct {
        const char *stored;
        const char *tested, *old_path;
        bool want_list;
        int result, kind;
        std::vector<std::string> list;
    } cases[] = {
        {"Music=/volume1/Music\n", "/volume1/Music/Rock", NULL, true, 1, 1, {"Music"}},
        {"Music=/volume1/Music\n", "/volume1/Music", NULL, true, 1, 2, {"Music"}},
        {"Music=/volume1/Music\nVideo=/volume1/Video\n", "/volume1", NULL, true, 1, 0, {"Music", "Video"}},
        {"Music2=/volume1/Music2\n", "/volume1/Music", NULL, true, 0, -1, {}},
        /* one directory, whatever the spelling (also of older stored paths) */
        {"Music=/volume1/Music\n", "/volume1/Music/", NULL, true, 1, 2, {"Music"}},
        {"Music=/volume1/Music\n", "/volume1//Music", NULL, true, 1, 2, {"Music"}},
        {"Rock=/volume1/Music/Rock\n", "/volume1/Music/", NULL, true, 1, 0, {"Rock"}},
        {"Music=/volume1/Music/\n", "/volume1/Music/sub", NULL, true, 1, 1, {"Music"}},
        {"Music=/volume1//Music\n", "/volume1/Music", NULL, true, 1, 2, {"Music"}},
        {"Music=/volume1/Music\n", "/volume1/Music", "/volume1/Music/", true, 0, -1, {}},
        {"Music=/volume1/Music\n", "/volume1/Music", "/volume1/Music", true, 0, -1, {}},
        {"Music=/volume1/Music\n", "/volume1/music", NULL, true, 0, -1, {}},
        {"A=/volume1/A\nB=/volume1/B\n", "/volume1", NULL, false, 1, 0, {}},
        /* contained folders first, then the one that ends the walk */
        {"A=/volume1/x/A\nB=/volume1/x\nC=/volume1/x/C\n", "/volume1/x", NULL, true, 1, 2, {"A", "B"}},
        {"", "/volume1/Music", NULL, true, 0, -1, {}},
    };
    for (const auto &c : cases) {
        stored(c.stored);
        // Values the call would never give back, to show that it sets both outputs itself even
        // when nothing overlaps.
        _scan_pair_ *list = (_scan_pair_ *)1;
        int kind = 9;
        EXPECT_EQ(c.result, Is_Scan_Pair_Path_Overlapped(c.tested, c.old_path, NULL, c.want_list ? &list : NULL, &kind))
            << c.stored << " / " << c.tested;
        EXPECT_EQ(c.kind, kind) << c.tested;
        if (c.want_list) {
            // For "/volume1/x" the walk lists A, which lies inside, then B, which is the same
            // directory and ends it; C lies inside too but is no longer reached.
            EXPECT_EQ(c.list, names(list)) << c.tested;
            Release_Upnp_Scan_List(list);
        }
    }
    /* a directory reached through a symbolic link is the one it leads to */
    std::string real = At("/v/real"), link = At("/v/link");
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", real + "/sub"}, {}).status);
    ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
    stored("Real=" + real + "\n");
    // "/new" does not exist below the link, yet it has to be judged by the directory the link
    // leads to, and so lies inside the stored folder.
    for (const auto &t :
         std::vector<std::pair<std::string, int>>{{link, 2}, {link + "/sub", 1}, {link + "/new", 1}, {At("/v"), 0}}) {
        int k = 9;
        EXPECT_EQ(1, Is_Scan_Pair_Path_Overlapped(t.first.c_str(), NULL, NULL, NULL, &k)) << t.first;
        EXPECT_EQ(t.second, k) << t.first;
    }
    /* folders side by side are judged each by where it leads: a link among
       plain directories, a missing one, a parent reached through a link */
    ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", At("/v/a"), At("/v/b"), real + "/x", real + "/y"}, {}).status);
    ASSERT_EQ(0, symlink((real + "/sub").c_str(), At("/v/to-sub").c_str()));
    // The order of these lines is the order in which overlapping folders are expected back.
    stored("A=" + At("/v/a") + "\nS=" + At("/v/to-sub") + "\nM=" + At("/v/missing") + "\nB=" + At("/v/b") +
           "\nX=" + link + "/x\nY=" + link + "/y\n");
    // S leads to real/sub, X to real/x and Y to real/y. Testing real itself therefore finds these
    // three inside it, while A, M and B lie elsewhere; real/sub/deeper lies inside S alone.
    struct {
        std::string tested;
        int kind;
        std::vector<std::string> list;
    } side[] = {
        {real + "/sub/deeper", 1, {"S"}}, {At("/v/missing/new"), 1, {"M"}}, {At("/v/b"), 2, {"B"}},
        {real + "/x", 2, {"X"}},          {real, 0, {"S", "X", "Y"}},
    };
    for (const auto &t : side) {
        _scan_pair_ *found = NULL;
        int k = 9;
        EXPECT_EQ(1, Is_Scan_Pair_Path_Overlapped(t.tested.c_str(), NULL, NULL, &found, &k)) << t.tested;
        EXPECT_EQ(t.kind, k) << t.tested;
        EXPECT_EQ(t.list, names(found)) << t.tested;
        Release_Upnp_Scan_List(found);
    }

    int kind = 5;
    _scan_pair_ *list = (_scan_pair_ *)1;
    // The list may be left out, as above, but the kind may not.
    EXPECT_EQ(-EINVAL, Is_Scan_Pair_Path_Overlapped("/volume1", NULL, NULL, &list, NULL));
    EXPECT_EQ(-EINVAL, Is_Scan_Pair_Path_Overlapped("", NULL, NULL, &list, &kind));
    // An argument fault leaves the kind as it was, whereas the failed read below resets it to -1
    // and the list to NULL.
    EXPECT_EQ(5, kind);
    unlink(KELVARA_CONF_PATH);
    EXPECT_EQ(-ENOENT, Is_Scan_Pair_Path_Overlapped("/volume1", NULL, NULL, &list, &kind));
    EXPECT_EQ(-1, kind);
    EXPECT_EQ(nullptr, list);
}

} // namespace
