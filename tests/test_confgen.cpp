/* Generation of the media server's configuration and import script. */
#include "confgen.h"
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

/* An Autoscan pair list built from name/path pairs. */
struct pair_list {
    // The struct owns this one section. Pointers into it, such as those head() gives, hold only
    // until the destructor releases it.
    _T_STR_SECT_NODE_ *tree = NULL;
    // The entries go in one by one in the order written, and the tests count on that order: the
    // second pair with a value is names[1] in the script.
    pair_list(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        // The same section name serves for lists of kinds too: the functions under test are handed
        // only the pairs, so they cannot see it.
        Create_Sect_Node(&tree, "Autoscan");
        for (const auto &p : pairs) Set_Pair_String_Value(&tree->pairs, p.first, p.second);
    }
    ~pair_list() { Release_Sect_List(tree); }
    // Read from the tree at each call, so that a pair set after construction is in the list handed
    // over.
    _T_STR_PAIR_NODE_ *head() { return tree->pairs; }
};

// transcode is a set of bits: 1 switches audio conversion on, 2 photo conversion. The uuid is
// given bare, since the generator puts "uuid:" before it.
_upnp_conf_ record(int transcode, const char *name = "Living Room1",
                   const char *uuid = "0f8fad5b-d9cb-469f-a165-70867728950e")
{
    // Filled by position, so the order must stay that of the struct's fields. The casts only drop
    // const. The record borrows the strings: one passed by c_str() must live until the
    // configuration is written.
    _upnp_conf_ r = {1, transcode, (char *)name, (char *)uuid, (char *)"LAN1", (char *)"eth0"};
    return r;
}

// Gives the text after the first open, up to the next close. Without a close, npos - a is still a
// huge count, which substr cuts to the end of the text.
std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    size_t a = text.find(open);
    // A visible mark, not "": an empty element is a result some tests expect, and a missing one
    // must not pass for it.
    if (a == std::string::npos) return "<missing " + open + ">";
    a += open.size();
    return text.substr(a, text.find(close, a) - a);
}

class ConfGen : public ::testing::Test {
protected:
    std::string out_js = At("/out.js"), out_xml = At("/out.xml");
    void SetUp() override
    {
        Reset_Root();
        Install_Templates();
    }
    std::string config(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ &conf)
    {
        // EXPECT and not ASSERT, which can only return from a void function: a failure is recorded
        // and the test goes on to read the file.
        EXPECT_EQ(0, Generate_Mediatomb_Config(pairs, &conf, "0123abcd", out_xml.c_str()));
        return Read_File(out_xml);
    }
};

TEST_F(ConfGen, ImportAndAutoscanBlocks)
{
    pair_list one({{"Movies", "/volume1/Movies"}});
    std::string block;
    ASSERT_EQ(1, confgen_import_block(one.head(), block));
    // The script's path gains a '/' at its end, while the location in the autoscan block below has
    // none.
    EXPECT_EQ("var names = new Array(1);\nvar paths = new Array(1);\n"
              "names[0] = \"Movies\";\npaths[0] = \"/volume1/Movies/\";\n",
              block);
    ASSERT_EQ(1, confgen_autoscan_block(one.head(), block));
    EXPECT_EQ("\t<autoscan use-inotify=\"yes\">\n"
              "\t\t<directory location=\"/volume1/Movies\" mode=\"inotify\" level=\"full\" "
              "recursive=\"yes\" hidden-files=\"no\"/>\n\t</autoscan>\n",
              block);

    /* empty values take no index and appear in neither file */
    pair_list several({{"A", "/v/a"}, {"Empty", ""}, {"B", "/v/b"}});
    // Two of three entries count: B moves up to index 1, and both arrays are sized 2.
    ASSERT_EQ(2, confgen_import_block(several.head(), block));
    EXPECT_EQ("var names = new Array(2);\nvar paths = new Array(2);\nnames[0] = \"A\";\n"
              "paths[0] = \"/v/a/\";\nnames[1] = \"B\";\npaths[1] = \"/v/b/\";\n",
              block);
    ASSERT_EQ(2, confgen_autoscan_block(several.head(), block));
    // Must stand beside the comparison of positions that follows: a missing "/v/b" would be npos,
    // the largest value, and "less than" would hold all the same.
    EXPECT_NE(std::string::npos, block.find("location=\"/v/b\""));
    EXPECT_LT(block.find("location=\"/v/a\""), block.find("location=\"/v/b\""));
    EXPECT_EQ(std::string::npos, block.find("location=\"\""));
    pair_list none({{"Empty", ""}});
    // The block still holds the two directories from above. With nothing to write it has to be
    // emptied, not left as it was.
    EXPECT_EQ(0, confgen_autoscan_block(none.head(), block));
    EXPECT_EQ("", block);
}

TEST_F(ConfGen, ImportPathsInTheServersSpelling)
{
    /* older settings may hold repeated or trailing '/': the script matches
       the locations the server reports, which have neither */
    pair_list older({{"Music", "/volume1//Music/"}});
    ASSERT_EQ(0, Generate_Import_Script(older.head(), NULL, out_js.c_str()));
    EXPECT_NE(std::string::npos, Read_File(out_js).find("paths[0] = \"/volume1/Music/\";\n"));
}

TEST_F(ConfGen, KindsLinesFollowTheFoldersWhateverTheirNumber)
{
    /* the kinds section in another order than the folders, with a value
       changed, one that does not read (all three) and a name without a
       folder; short and long sections alike */
    for (int extra : {0, 20}) {
        pair_list folders({{"A", "/v/a"}, {"B", "/v/b"}, {"C", "/v/c"}, {"D", "/v/d"}});
        pair_list kinds({{"C", "photo"}, {"A", "audio,video"}, {"D", "films"}, {"Gone", "audio"}});
        Set_Pair_String_Value(&kinds.tree->pairs, "C", "audio"); /* replaces: no duplicate */
        for (int i = 0; i < extra; i++)
            Set_Pair_String_Value(&kinds.tree->pairs, ("Other" + std::to_string(i)).c_str(), "video");
        ASSERT_EQ(0, Generate_Import_Script(folders.head(), kinds.head(), out_js.c_str()));
        // The bits are 1 for audio, 2 for video and 4 for photo, and the index is the folder's,
        // not the kind's. A has audio and video, 1 + 2 = 3; B has no line, so all, 7; C was
        // changed to audio, 1; D's "films" does not read, so 7. "Gone" and the "Other" names take
        // no index.
        EXPECT_NE(std::string::npos, Read_File(out_js).find("var kinds = new Array(4);\nkinds[0] = 3;\n"
                                                            "kinds[1] = 7;\nkinds[2] = 1;\nkinds[3] = 7;\n"))
            << extra;
    }
}

/* The containers' titles in the language chosen for TVs, every one of
 * them, with the mark the library's builder reads; English (and no mark)
 * for none or one not known. */
TEST_F(ConfGen, TitlesInTheChosenLanguage)
{
    pair_list folders({{"A", "/v/a"}});
    const struct {
        const char *language, *mark, *music, *july;
    } cases[] = {{"de", "// kelvara-words: de\n", "Musik", "07 Juli"},
                 {"zh-Hant", "// kelvara-words: zh-Hant\n", "\u97F3\u6A02", "07\u6708"},
                 {NULL, NULL, "Music", "07 July"},
                 {"en", NULL, "Music", "07 July"},
                 {"de\"; x = \"", NULL, "Music", "07 July"}};
    for (const auto &c : cases) {
        ASSERT_EQ(0, confgen_import_script_in(folders.head(), NULL, c.language, out_js.c_str()));
        std::string js = Read_File(out_js);
        // Checked both ways: a language without a mark in the table must leave no mark at all in
        // the script.
        EXPECT_EQ(c.mark != NULL, js.find("// kelvara-words:") != std::string::npos) << c.language;
        if (c.mark) {
            EXPECT_NE(std::string::npos, js.find(c.mark)) << c.language;
        }
        // The key stays English in every language and only the value is translated.
        EXPECT_NE(std::string::npos, js.find(std::string("    \"Music\": \"") + c.music + "\",\n")) << c.language;
        EXPECT_NE(std::string::npos, js.find(std::string("    \"month 07\": \"") + c.july + "\",\n")) << c.language;
        // Meant for the last case, whose quote would close a string in the script if the language
        // were written out as given.
        EXPECT_EQ(std::string::npos, js.find("x = ")) << c.language;
    }
    /* every language has every title, and a word no title is kept */
    const char *english = NULL;
    for (const char *language : {"en", "de", "fr", "es", "it", "nl", "pt-BR", "pl", "ja", "ko", "zh-Hans", "zh-Hant"}) {
        EXPECT_TRUE(Tv_Language_Known(language));
        int n = 0;
        // Walks the titles by index until NULL; each call also sets english to the word the title
        // stands for.
        while (const char *w = Tv_Word_At(language, n, &english)) {
            EXPECT_TRUE(w[0] && english[0]) << language << " " << n;
            // Compares the pointers, not the text: looking up the English word must lead to this
            // very entry.
            EXPECT_EQ(w, Tv_Word(language, english));
            n++;
        }
        // The count is the same for all twelve languages, so a title added to the table needs a
        // translation in each and a new number here.
        EXPECT_EQ(29, n) << language; /* (the kinds, branches, untagged titles, months, CJK) */
    }
    EXPECT_STREQ("Jazz", Tv_Word("de", "Jazz"));
    EXPECT_FALSE(Tv_Language_Known("xx"));
    EXPECT_FALSE(Tv_Language_Known(NULL));
}

TEST_F(ConfGen, NoEntryGivesTheFallback)
{
    pair_list empty({{"Gone", ""}});
    // Two ways to have nothing to import: no list at all, and a list whose one value is empty.
    for (_T_STR_PAIR_NODE_ *pairs : {(_T_STR_PAIR_NODE_ *)NULL, empty.head()}) {
        ASSERT_EQ(0, Generate_Import_Script(pairs, NULL, out_js.c_str()));
        std::string js = Read_File(out_js);
        // Unlike a real entry's path, the fallback's has no '/' added at its end.
        EXPECT_NE(std::string::npos, js.find("var names = new Array(1);\nnames[0] = \"NOT_EXIST\";\n"
                                             "var paths = new Array(1);\npaths[0] = \"/NOT_EXIST_VOLUME\";\n"));
        std::string xml = config(pairs, record(0));
        EXPECT_EQ(std::string::npos, xml.find("<autoscan"));
        EXPECT_EQ(std::string::npos, xml.find("@AUTOSCAN@"));
    }
}

TEST_F(ConfGen, SwitchesIdentityAndSystemValues)
{
    // The main switch follows any value but 0, the other two their own bit. So 4 turns transcoding
    // on with neither audio nor photo conversion.
    struct {
        int transcode;
        const char *enable, *audio, *photo;
    } switches[] = {{3, "yes", "yes", "yes"},
                    {2, "yes", "no", "yes"},
                    {1, "yes", "yes", "no"},
                    {0, "no", "no", "no"},
                    {4, "yes", "no", "no"}};
    for (const auto &s : switches) {
        std::string xml = config(NULL, record(s.transcode));
        EXPECT_EQ(s.enable, between(xml, "<transcoding enabled=\"", "\""));
        EXPECT_EQ(s.audio, between(xml, "name=\"audio2mp3\" enabled=\"", "\""));
        EXPECT_EQ(s.photo, between(xml, "name=\"photo2jpeg\" enabled=\"", "\""));
    }
    std::string xml = config(NULL, record(0));
    EXPECT_EQ("eth0", between(xml, "<interface>", "<"));
    EXPECT_EQ("Living Room1", between(xml, "<name>", "<"));
    EXPECT_EQ("uuid:0f8fad5b-d9cb-469f-a165-70867728950e", between(xml, "<udn>", "<"));
    // The quotes are part of what is compared, as the generator writes them along with the
    // password.
    EXPECT_EQ("\"0123abcd\"", between(xml, "password=", "/>"));
    /* no nas.conf, no serial */
    EXPECT_EQ("Varnel NAS", between(xml, "<modelName>", "<"));
    EXPECT_EQ("-", between(xml, "<serialNumber>", "<"));
    EXPECT_NE(std::string::npos, xml.find("<presentationURL append-to=\"ip\">8000/</presentationURL>"));
    EXPECT_EQ(std::string::npos, xml.find("///@"));

    // A serial file with nothing but a line end counts as no serial; the next one shows the line
    // end cut from "SN42".
    Write_File(At("/sys/class/dmi/id/product_serial"), "\n");
    EXPECT_EQ("-", between(config(NULL, record(0)), "<serialNumber>", "<"));
    Write_File(At("/sys/class/dmi/id/product_serial"), "SN42\n");
    EXPECT_EQ("SN42", between(config(NULL, record(0)), "<serialNumber>", "<"));
}

TEST_F(ConfGen, PresentationElement)
{
    const std::string plain = "<presentationURL append-to=\"ip\">";
    const std::string fallback = plain + "8000/</presentationURL>";
    struct {
        std::string nas;
        std::string expect;
    } cases[] = {
        {"[Basic]\nHttpPort=8080\n", plain + "8080/</presentationURL>"},
        {"[Basic]\nHttpPort=8080\nEnableHttps=1\n", plain + "8080/</presentationURL>"},
        {"[Basic]\nHttpPort=\n", plain + "/</presentationURL>"},
        {"[Basic]\nModel=X\n", fallback},
        {"[Other]\nHttpPort=1\n", fallback},
        /* HTTPS forced: the gateway's device has no address, the other LAN's has */
        {"[Basic]\nEnableHttps=yes\nHttpsOnly=yes\nHttpsPort=5001\n[Network]\n"
         "DefaultGateway=Lan2\n[Lan2]\nName=kv-none0\n[Lan1]\nName=lo\n",
         "<presentationURL>https://127.0.0.1:5001/</presentationURL>"},
        {"[Basic]\nEnableHttps=1\nHttpsOnly=1\nHttpsPort=5001\n[Lan1]\nName=lo\n",
         "<presentationURL>https://127.0.0.1:5001/</presentationURL>"},
        {"[Basic]\nEnableHttps=1\nHttpsOnly=1\n[Lan1]\nName=lo\n", fallback},
        {"[Basic]\nEnableHttps=1\nHttpsOnly=1\nHttpsPort=\n[Lan1]\nName=lo\n", fallback},
        {"[Basic]\nEnableHttps=1\nHttpsOnly=1\nHttpsPort=5001\n[Lan1]\nName=kv-none0\n", fallback},
    };
    // Each case replaces the whole nas.conf. A key that is there but empty is not a missing one:
    // "HttpPort=" gives "/" without a port, no HttpPort gives 8000. HTTPS needs both switches, a
    // port and a device with an address; lo supplies 127.0.0.1. Lacking the port or the address,
    // the element falls back to 8000.
    for (const auto &c : cases) {
        Write_File(NAS_CONF_PATH, c.nas);
        std::string xml = config(NULL, record(0));
        EXPECT_NE(std::string::npos, xml.find(c.expect)) << c.nas << "\n" << xml;
    }
    /* an element that would not fit is not cut: the default stays */
    Write_File(NAS_CONF_PATH, "[Basic]\nHttpPort=" + std::string(120, '8') + "\n");
    EXPECT_NE(std::string::npos, config(NULL, record(0)).find(fallback));
    /* a long Uuid full of entities is written whole */
    std::string uuid(40, '&');
    std::string xml = config(NULL, record(0, "n", uuid.c_str()));
    // Each '&' becomes the five characters "&amp;", so the 40 grow to 200, and the closing tag
    // right after them shows that none was cut.
    EXPECT_NE(std::string::npos, xml.find("<udn>uuid:" + std::string() + [&] {
        std::string e;
        for (int i = 0; i < 40; i++) e += "&amp;";
        return e;
    }() + "</udn>"));
    // An empty Model is taken as it stands; the default name is only for a missing one.
    Write_File(NAS_CONF_PATH, "[Basic]\nModel=\n");
    EXPECT_EQ("", between(config(NULL, record(0)), "<modelName>", "<"));
}

TEST_F(ConfGen, InsertedTextNeverChangesStructure)
{
    pair_list pairs({{"Say \"hi\"\\ & <b>\n\xE2\x80\xA8", "/volume1/a&b \"c\"<d>"}});
    ASSERT_EQ(0, Generate_Import_Script(pairs.head(), NULL, out_js.c_str()));
    std::string js = Read_File(out_js);
    // Only what would end or break a JavaScript string is escaped: quotes, backslashes, the
    // newline and U+2028. '&' and '<' mean nothing there and stay.
    EXPECT_NE(std::string::npos, js.find("names[0] = \"Say \\\"hi\\\"\\\\ & <b>\\n\\u2028\";\n"
                                         "paths[0] = \"/volume1/a&b \\\"c\\\"<d>/\";\n"));
    std::string xml = config(pairs.head(), record(0, "A&B \"<x>\" \\ \x01 \xff"));
    // XML needs other care: markup characters become entities and the backslash stays. \x01, which
    // XML 1.0 does not allow, and \xff, which is not UTF-8, each become U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ("A&amp;B &quot;&lt;x&gt;&quot; \\ \xEF\xBF\xBD \xEF\xBF\xBD", between(xml, "<name>", "</name>"));
    EXPECT_NE(std::string::npos, xml.find("location=\"/volume1/a&amp;b &quot;c&quot;&lt;d&gt;\""));
}

TEST_F(ConfGen, FailuresAreReported)
{
    unlink(KELVARA_MT_IMPORT_TPL);
    EXPECT_EQ(-ENOENT, Generate_Import_Script(NULL, NULL, out_js.c_str()));
    unlink(KELVARA_MT_CONFIG_TPL);
    _upnp_conf_ conf = record(0);
    EXPECT_EQ(-ENOENT, Generate_Mediatomb_Config(NULL, &conf, "", out_xml.c_str()));
    // The template is still gone here, so -EINVAL also shows that the missing record is noticed
    // before the template is opened.
    EXPECT_EQ(-EINVAL, Generate_Mediatomb_Config(NULL, NULL, "", out_xml.c_str()));
    // A failed call must leave no output behind, not even an empty file.
    EXPECT_FALSE(File_Exists(out_js));
    EXPECT_FALSE(File_Exists(out_xml));
    // With the templates back, the -ENOENT below can only come from the output's missing
    // directory.
    Install_Templates();
    EXPECT_EQ(-ENOENT, Generate_Import_Script(NULL, NULL, At("/no/such/dir/x.js").c_str()));
}

} // namespace
