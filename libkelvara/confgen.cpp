/* confgen.cpp - fills the package's templates into the media server's
 * configuration and import script. */
#include "confgen.h"
#include "escape.h"
#include "extmap.h"
#include "scanpair.h"
#include "scanpath.h"
#include "hostsvc.h"
#include "nasconf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include <string>

#define KELVARA_STR2(x)      #x
#define KELVARA_STR(x)       KELVARA_STR2(x)
#define DEFAULT_MODEL        "Varnel NAS"
#define DEFAULT_PRESENTATION "<presentationURL append-to=\"ip\">8000/</presentationURL>"

// Keeps names and paths defined in the script, with one placeholder element each, when there is no
// scan folder.
static const char k_szImportFallback[] = "var names = new Array(1);\nnames[0] = \"NOT_EXIST\";\n"
                                         "var paths = new Array(1);\npaths[0] = \"/NOT_EXIST_VOLUME\";\n";

static bool is_entry(const _T_STR_PAIR_NODE_ *p)
{
    return p->value && p->value[0];
}

static void append_number(std::string &out, int n)
{
    // 16 bytes hold any 32-bit int (at most 11 characters). to_chars writes no terminator, so the
    // length comes from the end pointer it returns.
    char digits[16];
    out.append(digits, (size_t)(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

int confgen_import_block(_T_STR_PAIR_NODE_ *pairs, std::string &block)
{
    block.clear();
    int count = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) count += is_entry(p);
    if (count == 0) return 0;
    block += "var names = new Array(";
    append_number(block, count);
    block += ");\nvar paths = new Array(";
    append_number(block, count);
    block += ");\n";
    int i = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        block += "names[";
        append_number(block, i);
        block += "] = \"";
        escape_append_js(block, p->key);
        /* as the server spells the locations: older settings may hold
           repeated or trailing '/' */
        block += "\";\npaths[";
        append_number(block, i++);
        block += "] = \"";
        if (scan_path_is_canonical(p->value)) escape_append_js(block, p->value);
        else escape_append_js(block, scan_path_canonical(p->value).c_str());
        block += "/\";\n";
    }
    return count;
}

int confgen_autoscan_block(_T_STR_PAIR_NODE_ *pairs, std::string &block)
{
    block.clear();
    int count = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        if (count++ == 0) block = "\t<autoscan use-inotify=\"yes\">\n";
        block += "\t\t<directory location=\"";
        escape_append_xml(block, p->value);
        block += "\" mode=\"inotify\" level=\"full\" recursive=\"yes\" hidden-files=\"no\"/>\n";
    }
    if (count) block += "\t</autoscan>\n";
    return count;
}

/* The kinds each entry serves, for the import script, when any entry
 * serves fewer than all three (kinds: the pairs of the settings' section
 * of them); otherwise nothing, and every entry serves all. */
static std::string import_kinds(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds)
{
    std::string lines;
    int count = 0;
    bool restricted = false;
    scan_media_index index;
    scanpair_index_media(&index, kinds);
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        int media = scanpair_media_of(&index, p->key);
        restricted |= media != SCAN_MEDIA_ALL;
        lines += "kinds[" + std::to_string(count++) + "] = " + std::to_string(media) + ";\n";
    }
    if (!restricted) return "";
    return "var kinds = new Array(" + std::to_string(count) + ");\n" + lines;
}

/* The titles in language, for the script's kvWord, with the mark that
 * tells the library's builder which words it was built with (none for
 * English, the words of a library built before there was a choice). */
static std::string import_words(const char *language)
{
    if (!Tv_Language_Known(language)) language = "en";
    std::string block;
    if (strcmp(language, "en") != 0) block = std::string("// kelvara-words: ") + language + "\n";
    block += "var kvWords = {\n";
    const char *english = NULL;
    for (int i = 0; const char *word = Tv_Word_At(language, i, &english); i++) {
        block += "    \"";
        escape_append_js(block, english);
        block += "\": \"";
        escape_append_js(block, word);
        block += "\",\n";
    }
    block += "};\n";
    return block;
}

int Generate_Import_Script(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *temp_path)
{
    return confgen_import_script_in(pairs, kinds, NULL, temp_path);
}

int confgen_import_script_in(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *language,
                             const char *temp_path)
{
    std::string text_block;
    if (confgen_import_block(pairs, text_block) == 0) text_block = k_szImportFallback;
    if (kinds) text_block += import_kinds(pairs, kinds);
    text_block += "var kvCopies = \"";
    escape_append_js(text_block, KELVARA_MT_COPIES "/");
    text_block += "\";\n";
    text_block += import_words(language);
    O_TEXT_FILE text;
    int rc = text.Attach(KELVARA_MT_IMPORT_TPL, 0, text_block.size());
    if (rc >= 0) rc = text.Replace("/*@AUTOSCAN@*/", text_block.c_str());
    if (rc >= 0) rc = Flush_Text_Cache(temp_path, text.cache);
    return rc < 0 ? rc : 0;
}

/* The HTTPS presentation element when both HTTPS switches are on: the
 * address of the gateway's interface, else of the other LAN. */
static std::string https_presentation(_T_STR_SECT_NODE_ *nas, _T_STR_PAIR_NODE_ *basic)
{
    const char *gateway = NULL;
    if (Get_Sect_String_Pointer(nas, "Network", "DefaultGateway", &gateway) != 0) gateway = "Lan1";
    const char *candidates[] = {gateway, strcmp(gateway, "Lan1") == 0 ? "Lan2" : "Lan1"};
    char ip[32] = "";
    bool taken = false;
    for (const char *section : candidates) {
        const char *dev = NULL;
        if (Get_Sect_String_Pointer(nas, section, "Name", &dev) != 0 || !dev) continue;
        if (Get_If_Ip(dev, ip, sizeof ip) == 0 && strcmp(ip, "0.0.0.0") != 0) {
            taken = true;
            break;
        }
    }
    const char *port = NULL;
    if (!taken || !ip[0] || Get_Pair_String_Buffer(basic, "HttpsPort", &port) != 0 || !*port)
        return DEFAULT_PRESENTATION;
    char element[128];
    int n = snprintf(element, sizeof element, "<presentationURL>https://%s:%s/</presentationURL>",
                     escape_xml(ip).c_str(), escape_xml(port).c_str());
    /* a cut element would break the file: keep the default instead */
    return n < 0 || (size_t)n >= sizeof element ? DEFAULT_PRESENTATION : element;
}

/* Model name and presentation element from /etc/nas.conf. */
static void system_values(std::string &model, std::string &presentation)
{
    model = DEFAULT_MODEL;
    presentation = DEFAULT_PRESENTATION;
    _T_STR_SECT_NODE_ *nas = NULL;
    if (Read_Nas_Conf(&nas) > 0) {
        _T_STR_SECT_NODE_ *basic = Find_Sect_Node(nas, "Basic");
        if (basic) {
            int https = 0, https_only = 0;
            Get_Pair_Boolean_Value(basic->pairs, "EnableHttps", &https);
            Get_Pair_Boolean_Value(basic->pairs, "HttpsOnly", &https_only);
            const char *value = NULL;
            if (https && https_only) {
                presentation = https_presentation(nas, basic->pairs);
            } else if (Get_Pair_String_Buffer(basic->pairs, "HttpPort", &value) == 0) {
                char element[128];
                int n = snprintf(element, sizeof element, "<presentationURL append-to=\"ip\">%s/</presentationURL>",
                                 escape_xml(value).c_str());
                if (n >= 0 && (size_t)n < sizeof element) presentation = element;
            }
            if (Get_Pair_String_Buffer(basic->pairs, "Model", &value) == 0) model = value;
        }
    }
    Release_Sect_List(nas);
}

/* Every placeholder (one at least) replaced by value, which holds none. */
static int replace_every(O_TEXT_FILE &text, const char *placeholder, const char *value)
{
    int rc = text.Replace(placeholder, value);
    while (rc >= 0) {
        int next = text.Replace(placeholder, value);
        if (next == -ENOENT) break;
        rc = next;
    }
    return rc;
}

/* The formats no TV plays, taken only when they are converted for TVs
 * (without it a TV would list what it cannot open): DSD audio. */
static std::string converted_maps(int transcode)
{
    /* (photos are given as JPEG copies, not converted as they are sent) */
    std::string maps;
    for (const taken_type &t : extmap_taken_types(transcode))
        if (t.converted_audio) maps += std::string("        <map from=\"") + t.ext + "\" to=\"" + t.mime + "\"/>\n";
    return maps.empty() ? " " : maps;
}

int Generate_Mediatomb_Config(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf, const char *password,
                              const char *temp_path)
{
    if (!conf) return -EINVAL;
    std::string autoscan;
    confgen_autoscan_block(pairs, autoscan);
    /* the JPEG copies of the photos TVs cannot show, while photos are
       converted (kept by the supervisor's helper, served in their stead) */
    size_t end = autoscan.rfind("\t</autoscan>");
    if ((conf->transcode & UPNP_TRANSCODE_PHOTO) && end != std::string::npos)
        autoscan.insert(end, "\t\t<directory location=\"" + escape_xml(KELVARA_MT_COPIES) +
                                 "\" mode=\"inotify\" level=\"full\" recursive=\"yes\" hidden-files=\"no\"/>\n");
    std::string model, presentation;
    system_values(model, presentation);

    /* whole, never cut: a cut could split an entity and break the file */
    std::string uuid = "uuid:" + escape_xml(conf->uuid);
    std::string passwd = "\"" + escape_xml(password ? password : "") + "\"";

    O_TEXT_FILE text;
    /* room for what is put in: the folders and a few short values */
    int rc = text.Attach(KELVARA_MT_CONFIG_TPL, 0, autoscan.size() + 2048);
    if (rc >= 0) rc = text.Replace("<!--///@IF@///-->", escape_xml(conf->if_dev).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@PORT@///-->", KELVARA_STR(KELVARA_MT_WEB_PORT));
    if (rc >= 0) rc = text.Replace("<!--///@HOST@///-->", escape_xml(conf->server_name).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@UUID@///-->", uuid.c_str());
    if (rc >= 0) rc = text.Replace("<!--///@MODEL@///-->", escape_xml(model.c_str()).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@ADMURL@///-->", presentation.c_str());
    if (rc >= 0) {
        char serial[17] = "";
        if (Probe_Host_Serial_Number(sizeof serial, serial) < 0 || !serial[0]) strcpy(serial, "-");
        rc = text.Replace("<!--///@SERIAL@///-->", escape_xml(serial).c_str());
    }
    if (rc >= 0) rc = text.Replace("<!--///@PASSWD@///-->", passwd.c_str());
    if (rc >= 0) rc = text.Replace("<!--///@TC_ENABLE@///-->", conf->transcode ? "yes" : "no");
    if (rc >= 0)
        rc = replace_every(text, "<!--///@TC_AUDIO@///-->", conf->transcode & UPNP_TRANSCODE_AUDIO ? "yes" : "no");
    if (rc >= 0)
        rc = replace_every(text, "<!--///@TC_PHOTO@///-->", conf->transcode & UPNP_TRANSCODE_PHOTO ? "yes" : "no");
    if (rc >= 0) rc = text.Replace("<!--///@TC_MAPS@///-->", converted_maps(conf->transcode).c_str());
    /* the long part last: the searches for the others stay short (what is
       put in has no '<' left to be taken for a placeholder) */
    if (rc >= 0) rc = text.Replace("<!--///@AUTOSCAN@///-->", autoscan.empty() ? " " : autoscan.c_str());
    if (rc >= 0) rc = Flush_Text_Cache(temp_path, text.cache);
    return rc < 0 ? rc : 0;
}
