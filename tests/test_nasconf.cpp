/* The configuration-file library: round trips, hand-edited and malformed
 * files, lookups and one-key rewrites. */
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A model of the pairs of one section. Vectors keep the file's order and any repeated names, so
// comparing two trees with == also checks the order of sections and pairs.
typedef std::vector<std::pair<std::string, std::string>> pairs_t;
typedef std::vector<std::pair<std::string, pairs_t>> tree_t;

// Turns a model into a linked tree, which the caller must free with Release_Sect_List(). Set-up
// errors are reported by EXPECT, so a broken build shows here and not only in a later comparison.
_T_STR_SECT_NODE_ *build(const tree_t &model)
{
    _T_STR_SECT_NODE_ *tree = NULL;
    for (const auto &s : model) {
        EXPECT_EQ(0, Create_Sect_Node(&tree, s.first.c_str()));
        // The new section is taken to be the last node. Searching by name would not do, since
        // random models may hold two sections of one name.
        _T_STR_SECT_NODE_ *node = tree;
        while (node->next) node = node->next;
        for (const auto &p : s.second)
            EXPECT_EQ(0, Set_Pair_String_Value(&node->pairs, p.first.c_str(), p.second.c_str()));
    }
    return tree;
}

// Copies a tree into a model, leaving the tree to its owner. The strings are copies, so the tree
// may be released while the result is still in use; a NULL tree gives an empty model.
tree_t flatten(const _T_STR_SECT_NODE_ *tree)
{
    tree_t out;
    for (; tree; tree = tree->next) {
        pairs_t pairs;
        for (const _T_STR_PAIR_NODE_ *p = tree->pairs; p; p = p->next) pairs.push_back({p->key, p->value});
        out.push_back({tree->name, pairs});
    }
    return out;
}

// Makes up to 12 characters, weighted towards those with a meaning in the file format. A quarter
// are arbitrary bytes; otherwise a second draw makes a letter one time in four, so 3/16 are
// letters and 9/16 come from the special set.
std::string random_text(std::mt19937 &rng, bool allow_empty)
{
    static const std::string special = "=[]#;\\ \t\r\n\"'x%&<>";
    std::uniform_int_distribution<int> len_d(allow_empty ? 0 : 1, 12), kind(0, 3);
    // Byte 0 is left out because names and values travel as C strings and would end there. Both
    // distributions include their upper bound, hence size() - 1.
    std::uniform_int_distribution<int> byte(1, 255), pick(0, (int)special.size() - 1);
    std::string s;
    int n = len_d(rng);
    for (int i = 0; i < n; i++)
        s += kind(rng) == 0 ? (char)byte(rng) : kind(rng) == 1 ? 'a' + i % 26 : special[pick(rng)];
    return s;
}

// Writes the model to a file and returns what reading that file gives. The reader's result, the
// number of sections or a negative error, goes to *rc for the caller to judge.
tree_t read_back(const tree_t &model, int *rc)
{
    std::string path = At("/etc/roundtrip.conf");
    _T_STR_SECT_NODE_ *tree = build(model);
    EXPECT_EQ(0, Write_Conf_File(path.c_str(), tree));
    // The written tree goes before the read, so what comes back can only have come from the file.
    Release_Sect_List(tree);
    tree = NULL;
    *rc = Read_Conf_File(path.c_str(), &tree);
    tree_t got = flatten(tree);
    Release_Sect_List(tree);
    return got;
}

class NasConf : public ::testing::Test {
protected:
    void SetUp() override { Reset_Root(); }
};

TEST_F(NasConf, ArbitraryByteStringsRoundTrip)
{
    // A fixed seed repeats the same models on each run, so a failing round can be reproduced by
    // its number.
    std::mt19937 rng(20261217);
    for (int round = 0; round < 400; round++) {
        tree_t model;
        // The round number sets the shape: 1 to 4 sections of 0 to 5 pairs. Round 7, for one, has
        // 4 sections (7 % 4 = 3) with 1 pair each (7 % 6 = 1).
        int sections = 1 + round % 4;
        for (int s = 0; s < sections; s++) {
            pairs_t pairs;
            for (int p = 0; p < round % 6; p++) {
                /* distinct keys: a repeated key would be replaced, not added */
                std::string key = random_text(rng, true) + "#" + std::to_string(p);
                pairs.push_back({key, random_text(rng, true)});
            }
            // Section names may be empty or repeated. The reader must keep each as a section of
            // its own, or the count below would fall short.
            model.push_back({random_text(rng, true), pairs});
        }
        int rc;
        tree_t got = read_back(model, &rc);
        // ASSERT ends the test at the first bad round, which keeps one fault from being reported
        // hundreds of times.
        ASSERT_EQ(sections, rc);
        ASSERT_EQ(model, got) << "round " << round;
    }
}

TEST_F(NasConf, InjectedTextStaysInsideItsValueOrKey)
{
    // Each entry would change its meaning if written raw: a newline could open a [Global] section,
    // outer blanks would be trimmed, a key [Global] would look like a header, and a final
    // backslash in a key would swallow the equals sign. The value \x41\n is literal text here and
    // must not come back as an A and a newline. The second section has no pairs and must still be
    // kept.
    tree_t model = {{"Autoscan",
                     {{"]\n[Global]\nUuid=x", "/volume1/a\n[Global]\nUuid=y"},
                      {"  lead and trail  ", " = "},
                      {"[Global]", "#not a comment"},
                      {"back\\slash\\", "\\x41\\n"}}},
                    {"Sect]ion\r\n", {}}};
    int rc;
    tree_t got = read_back(model, &rc);
    EXPECT_EQ(2, rc);
    EXPECT_EQ(model, got);
}

TEST_F(NasConf, HandEditedFileReadsAsAnAdministratorExpects)
{
    // Mixes CRLF and LF ends, blanks inside and around the brackets, tabs around the equals sign
    // and a last line without a newline. Only the first equals sign splits a line, so Path=/a=b
    // gives /a=b, and the blank inside "My NAS" stays while the one after it goes.
    Write_File(At("/etc/nas.conf"), "# NAS settings\r\n"
                                    "; another comment\n"
                                    "\n"
                                    "  [ Basic ]  \r\n"
                                    "Hostname = My NAS \r\n"
                                    "HttpPort=8080\n"
                                    "\tModel\t=\tX2\n"
                                    "Empty=\n"
                                    "Path=/a=b\n"
                                    "[Network]\n"
                                    "Interfaces=Lan1,Lan2");
    _T_STR_SECT_NODE_ *tree = NULL;
    ASSERT_EQ(2, Read_Conf_File(At("/etc/nas.conf").c_str(), &tree));
    tree_t expect = {
        {"Basic", {{"Hostname", "My NAS"}, {"HttpPort", "8080"}, {"Model", "X2"}, {"Empty", ""}, {"Path", "/a=b"}}},
        {"Network", {{"Interfaces", "Lan1,Lan2"}}}};
    EXPECT_EQ(expect, flatten(tree));
    Release_Sect_List(tree);
}

TEST_F(NasConf, MalformedLinesAreSkippedNeverFatal)
{
    // The first line has no section to go to and is dropped. The two broken headers open no
    // section and do not close the current one either, so the pairs after them still belong to
    // Good.
    std::string junk = "orphan=before any section\n"
                       "[Good]\n"
                       "no equals sign here\n"
                       "[Unterminated\n"
                       "key=kept\n"
                       "[Trailing] text\n"
                       "other=also kept\n";
    // The length is given because the literal holds a NUL, at which the plain constructor would
    // stop. The 10 bytes run up to and including the newline; the reader drops this line whole.
    junk += std::string("bin\0ary=x\n", 10);
    junk += "\xff\xfe\x01=\x02\n";
    // A key of 1,048,576 characters shows that a long line is neither cut nor split into two.
    junk += std::string(1 << 20, 'k') + "=long\n";
    Write_File(At("/etc/bad.conf"), junk);
    _T_STR_SECT_NODE_ *tree = NULL;
    ASSERT_EQ(1, Read_Conf_File(At("/etc/bad.conf").c_str(), &tree));
    tree_t got = flatten(tree);
    Release_Sect_List(tree);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("Good", got[0].first);
    // Four pairs are left: key, other, the one with the raw bytes and the long one. ASSERT guards
    // the indexing below.
    ASSERT_EQ(4u, got[0].second.size());
    EXPECT_EQ((std::pair<std::string, std::string>("key", "kept")), got[0].second[0]);
    EXPECT_EQ((std::pair<std::string, std::string>("other", "also kept")), got[0].second[1]);
    EXPECT_EQ("\xff\xfe\x01", got[0].second[2].first);
    EXPECT_EQ(std::string(1 << 20, 'k'), got[0].second[3].first);

    // A bogus pointer shows that a failed read sets the result to NULL. A caller may then release
    // it without looking at the error first.
    tree = (_T_STR_SECT_NODE_ *)1;
    EXPECT_EQ(-ENOENT, Read_Conf_File(At("/etc/missing.conf").c_str(), &tree));
    EXPECT_EQ(NULL, tree);
    // An empty file is a success with no sections, unlike a missing one, which is -ENOENT.
    Write_File(At("/etc/empty.conf"), "");
    EXPECT_EQ(0, Read_Conf_File(At("/etc/empty.conf").c_str(), &tree));
    EXPECT_EQ(NULL, tree);
}

TEST_F(NasConf, TypedLookups)
{
    _T_STR_SECT_NODE_ *tree = build({{"S",
                                      {{"i", "42"},
                                       {"neg", "-7"},
                                       {"big", "4294967296"},
                                       {"txt", "12abc"},
                                       {"yes", "Yes"},
                                       {"off", "off"},
                                       {"maybe", "maybe"},
                                       {"dup", "first"}}}});
    // A reference to the list head, not a copy: "i" is the first pair, and removing it below moves
    // the head. With a copy, tree->pairs would still point at the removed node when the tree is
    // released.
    _T_STR_PAIR_NODE_ *&pairs = tree->pairs;
    int v = 99;
    EXPECT_EQ(0, Get_Pair_Int32_Value(pairs, "i", &v));
    EXPECT_EQ(42, v);
    EXPECT_EQ(0, Get_Pair_Int32_Value(pairs, "neg", &v));
    EXPECT_EQ(-7, v);
    // 4294967296 is 2^32, which would wrap to 0 in 32 bits. It must be refused, just as "12abc"
    // must not be read as 12.
    EXPECT_EQ(-ERANGE, Get_Pair_Int32_Value(pairs, "big", &v));
    EXPECT_EQ(-EINVAL, Get_Pair_Int32_Value(pairs, "txt", &v));
    EXPECT_EQ(-ENOMSG, Get_Pair_Int32_Value(pairs, "none", &v));
    // The three failures above left v alone, so a caller can put its default there before asking.
    EXPECT_EQ(-7, v);

    // Starts as neither 0 nor 1, so a value that was never stored cannot pass for an answer.
    int b = 5;
    Get_Pair_Boolean_Value(pairs, "yes", &b);
    EXPECT_EQ(1, b);
    Get_Pair_Boolean_Value(pairs, "off", &b);
    EXPECT_EQ(0, b);
    b = 5;
    // An unknown word and a missing key both leave the variable as it was.
    Get_Pair_Boolean_Value(pairs, "maybe", &b);
    Get_Pair_Boolean_Value(pairs, "none", &b);
    EXPECT_EQ(5, b);

    char buf[6];
    // The length goes in as the buffer's size and must leave room for the ending NUL: "first"
    // needs 6 bytes, so 5 gives -EOVERFLOW and not a shortened text.
    int len = sizeof buf;
    EXPECT_EQ(0, Get_Pair_String_Value(pairs, "dup", buf, &len));
    EXPECT_EQ(6, len);
    EXPECT_STREQ("first", buf);
    len = 5;
    EXPECT_EQ(-EOVERFLOW, Get_Pair_String_Value(pairs, "dup", buf, &len));

    // The value lies below the 32-bit range, so the setter must carry more than an int. It
    // replaces the 42 stored under the same key.
    EXPECT_EQ(0, Set_Pair_Integer_Value(&pairs, "i", -9000000000LL));
    const char *s;
    EXPECT_EQ(0, Get_Pair_String_Buffer(pairs, "i", &s));
    EXPECT_STREQ("-9000000000", s);
    // A NULL value removes the pair, while an empty string would be kept as an empty value.
    EXPECT_EQ(0, Set_Pair_String_Value(&pairs, "i", NULL));
    EXPECT_EQ(-ENOMSG, Get_Pair_String_Buffer(pairs, "i", &s));
    EXPECT_EQ(NULL, s);
    Release_Sect_List(tree);
}

TEST_F(NasConf, OneKeyRewriteReplacesTheFileWhole)
{
    std::string path = At("/etc/one.conf");
    Write_File(path, "[Global]\nA=1\nB=2\n[Other]\nC=3\n");
    // A mode unlike the usual defaults, so that the check below can tell whether the rewrite
    // carried it over to the new file.
    chmod(path.c_str(), 0640);
    struct stat before;
    stat(path.c_str(), &before);
    int keep = open(path.c_str(), O_RDONLY); /* keeps the old inode from being reused */

    EXPECT_EQ(0, Set_Conf_File_String_Value(path.c_str(), "Global", "B", "new\nline"));
    // Neither the section nor the key exists yet; the setter adds both.
    EXPECT_EQ(0, Set_Conf_File_String_Value(path.c_str(), "Added", "K", "v"));
    struct stat after;
    stat(path.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced by a rename";
    close(keep);
    EXPECT_EQ(0640u, after.st_mode & 07777);

    char *value = NULL;
    int length = 0;
    // This form allocates the text, which the caller must free. The length leaves out the ending
    // NUL: 3 + 1 + 4 = 8 for "new", the newline and "line".
    EXPECT_EQ(0, Get_Conf_File_String_Value(path.c_str(), "Global", "B", &length, &value));
    EXPECT_STREQ("new\nline", value);
    EXPECT_EQ(8, length);
    free(value);
    char buf[8];
    EXPECT_EQ(0, Get_Conf_File_String_Value(path.c_str(), "Other", "C", sizeof buf, buf));
    EXPECT_STREQ("3", buf);
    EXPECT_EQ(0, Get_Conf_File_String_Value(path.c_str(), "Added", "K", sizeof buf, buf));
    EXPECT_STREQ("v", buf);
    int n = 0;
    EXPECT_EQ(0, Get_Conf_File_Integer_Value(path.c_str(), "Global", "A", &n));
    EXPECT_EQ(1, n);
    // A section without the key gives -ENOMSG and a missing section -ENOENT, so callers can tell
    // the two apart.
    EXPECT_EQ(-ENOMSG, Get_Conf_File_Integer_Value(path.c_str(), "Global", "Z", &n));
    EXPECT_EQ(-ENOENT, Get_Conf_File_Integer_Value(path.c_str(), "Nope", "A", &n));
    EXPECT_FALSE(File_Exists(path + ".tmp." + std::to_string(getpid())));
}

/* A one-value read stops at its answer; it must answer as the whole file
 * does: the first section of the name, the first pair of the key in it. */
TEST_F(NasConf, OneValueReadsAnswerAsTheWholeFile)
{
    std::string path = At("/etc/dup.conf");
    Write_File(path, "[Global]\nA=1\n[Other]\nC=4\n[Global]\nA=2\nB=3\n[Other]\nD=5\n[Last]\nA=6\nA=7\n");
    // Global/B is the telling case: only the second [Global] has a B, and since the first section
    // of a name decides, the answer is -ENOMSG and not 3. In the same way Last/A is 6, the first
    // of its two pairs.
    struct {
        const char *section, *key;
        int rc;
        const char *value;
    } cases[] = {
        {"Global", "A", 0, "1"},     {"Global", "B", -ENOMSG, ""}, {"Other", "C", 0, "4"},
        {"Other", "D", -ENOMSG, ""}, {"Last", "A", 0, "6"},        {"None", "A", -ENOENT, ""},
    };
    _T_STR_SECT_NODE_ *whole = NULL;
    ASSERT_GT(Read_Conf_File(path.c_str(), &whole), 0);
    for (const auto &c : cases) {
        char buf[16] = "";
        EXPECT_EQ(c.rc, Get_Conf_File_String_Value(path.c_str(), c.section, c.key, sizeof buf, buf))
            << c.section << "/" << c.key;
        EXPECT_STREQ(c.value, buf) << c.section << "/" << c.key;
        const char *from_tree = NULL;
        EXPECT_EQ(c.rc, Get_Sect_String_Pointer(whole, c.section, c.key, &from_tree));
    }
    Release_Sect_List(whole);
}

/* Several values in one skim answer as lookups in the whole tree: first
 * section of a name, first key in it, escapes, comments, CRs, blanks,
 * malformed and NUL-holding lines, pairs before any section. */
TEST_F(NasConf, SkimmedLookupsAnswerAsTheWholeTree)
{
    const std::string path = At("/etc/skim.conf");
    // Escapes can spell a name in another way: \x73 is an s, so the first header of the second
    // text reads Autoscan, and F\x3d1 reads F=1. The third text holds a NUL and therefore needs
    // its length given.
    const std::string files[] = {
        "[Global]\nA=1\n[Other]\nC=4\n[Global]\nA=2\nB=3\n[Other]\nD=5\n[Last]\nA=6\nA=7\n",
        "A=before\n  [ Auto\\x73can ]  \r\n ; A=comment\n#A=c\n  F\\=1 = x \\ \r\nF=1=2\nF1 =\\x20p\\\\ \n"
        "[bad] x\nG=no\n[Auto\x01\nH=in\n[Autoscan\nI=j\n[AutoscanMedia]\nF1=audio\nF\\x3d1=photo\n",
        std::string("[Autoscan]\nK=a\0b\nK=second\n[Autoscan] \nL=dup\n", 45),
        "[Autoscan]\n\\ K\\ =spaced\nK=plain\n\\[K=bracket\n[K=x\n",
    };
    // Auto is the beginning of Autoscan, and that of AutoscanMedia, so a comparison that stops at
    // the shorter name would be caught. The keys F, F1 and F=1 do the same below.
    const char *const sections[] = {"Global", "Other", "Last", "None", "Autoscan", "AutoscanMedia", "Auto"};
    const char *const keys[] = {"A", "B", "C", "D", "F=1", "F", "F1", "G", "H", "I", "K", "L", " K ", "[K"};
    std::mt19937 rng(7);
    std::vector<std::string> texts(std::begin(files), std::end(files));
    for (int r = 0; r < 40; r++) { /* and files the writer made of random names */
        tree_t model;
        for (int i = 0; i < 3; i++) {
            pairs_t pairs;
            // Random keys may repeat and then replace one another. That does no harm, as the model
            // itself is not compared, only the two ways of reading the file.
            for (int j = 0; j < 4; j++) pairs.push_back({random_text(rng, false), random_text(rng, true)});
            // Plants a key that will be asked for; round 16 takes keys[2], so C=v16. The 14 is the
            // length of keys and must change with it.
            pairs.push_back({keys[r % 14], "v" + std::to_string(r)});
            model.push_back({i == 1 ? "Autoscan" : random_text(rng, false), pairs});
        }
        _T_STR_SECT_NODE_ *tree = build(model);
        ASSERT_EQ(0, Write_Conf_File(path.c_str(), tree));
        Release_Sect_List(tree);
        texts.push_back(Read_File(path));
    }
    for (const std::string &text : texts) {
        Write_File(path, text);
        _T_STR_SECT_NODE_ *whole = NULL;
        ASSERT_GE(Read_Conf_File(path.c_str(), &whole), 0);
        for (const char *section : sections) {
            std::vector<conf_lookup> wanted;
            // Both results start out wrong, so the call has to set them for each entry. It must
            // not free the old value, which is a literal here.
            for (const char *key : keys) wanted.push_back({section, key, (char *)"stale", 1});
            // When the section is Autoscan this asks for K a second time. Both entries need an
            // answer, each with its own copy, since both are freed below.
            wanted.push_back({"Autoscan", "K", NULL, 1}); /* one of another section beside them */
            // The result is 0 even if some keys are not found; what became of each lookup is in
            // its own rc.
            ASSERT_EQ(0, Find_Conf_File_Values(path.c_str(), wanted.data(), (int)wanted.size()));
            for (conf_lookup &w : wanted) {
                const char *from_tree = NULL;
                EXPECT_EQ(Get_Sect_String_Pointer(whole, w.section, w.key, &from_tree), w.rc)
                    << w.section << "/" << w.key << " in\n"
                    << text;
                // A missing value becomes "(none)" because a std::string must not be made from
                // NULL.
                EXPECT_EQ(from_tree ? std::string(from_tree) : "(none)", w.value ? std::string(w.value) : "(none)")
                    << w.section << "/" << w.key << " in\n"
                    << text;
                free(w.value);
            }
        }
        Release_Sect_List(whole);
    }
    // When the file cannot be opened the call itself fails, and no value is left to free.
    conf_lookup missing = {"Global", "A", NULL, 0};
    EXPECT_EQ(-ENOENT, Find_Conf_File_Values(At("/etc/none.conf").c_str(), &missing, 1));
    EXPECT_EQ(NULL, missing.value);
}

} // namespace
