/* confgen.cpp - fills the package's templates into the media server's
 * configuration and import script. */
#include "confgen.h"
#include "escape.h"
#include "scanpath.h"
#include "hostsvc.h"
#include "nasconf.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#define KELVARA_STR2(x) #x
#define KELVARA_STR(x) KELVARA_STR2(x)
#define DEFAULT_MODEL "Varnel NAS"
#define DEFAULT_PRESENTATION "<presentationURL append-to=\"ip\">8000/</presentationURL>"

static const char k_szImportFallback[] = "var names = new Array(1);\nnames[0] = \"NOT_EXIST\";\n"
                                         "var paths = new Array(1);\npaths[0] = \"/NOT_EXIST_VOLUME\";\n";

static bool is_entry(const _T_STR_PAIR_NODE_ *p) { return p->value && p->value[0]; }

/* Appends formatted text at *pos, bounded by the room left in the buffer. */
static void put(char *buffer, size_t size, size_t *pos, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
static void put(char *buffer, size_t size, size_t *pos, const char *fmt, ...)
{
    if (*pos >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buffer + *pos, size - *pos, fmt, ap);
    va_end(ap);
    if (n > 0) *pos += (size_t)n < size - *pos ? (size_t)n : size - *pos - 1;
}

int Build_Import_Block(_T_STR_PAIR_NODE_ *pairs, char **block, size_t *buffer_size, size_t *hint)
{
    *block = NULL;
    *buffer_size = 0;
    *hint = 0;
    size_t total = 0;
    int count = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        count++;
        total += Escape_Js(p->key).size() + Escape_Js(Canonical_Scan_Path(p->value).c_str()).size() + 45;
    }
    if (total == 0) return 0;
    char *buf = (char *)malloc(total + 63);
    if (!buf) return -ENOMEM;
    size_t pos = 0;
    buf[0] = '\0';
    put(buf, total + 63, &pos, "var names = new Array(%d);\n", count);
    put(buf, total + 63, &pos, "var paths = new Array(%d);\n", count);
    int i = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        put(buf, total + 63, &pos, "names[%d] = \"%s\";\n", i, Escape_Js(p->key).c_str());
        /* as the server spells the locations: older settings may hold
           repeated or trailing '/' */
        put(buf, total + 63, &pos, "paths[%d] = \"%s/\";\n", i,
            Escape_Js(Canonical_Scan_Path(p->value).c_str()).c_str());
        i++;
    }
    *block = buf;
    *buffer_size = total + 63;
    *hint = total + 62;
    return 0;
}

int Build_Autoscan_Block(_T_STR_PAIR_NODE_ *pairs, char **block, size_t *buffer_size)
{
    *block = NULL;
    *buffer_size = 0;
    size_t total = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next)
        if (is_entry(p)) total += Escape_Xml(p->value).size() + 91;
    if (total == 0) return 0;
    size_t size = total + 44;
    char *buf = (char *)malloc(size);
    if (!buf) return -ENOMEM;
    size_t pos = 0;
    buf[0] = '\0';
    put(buf, size, &pos, "\t<autoscan use-inotify=\"yes\">\n");
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        put(buf, size, &pos,
            "\t\t<directory location=\"%s\" mode=\"inotify\" level=\"full\" recursive=\"yes\" "
            "hidden-files=\"no\"/>\n",
            Escape_Xml(p->value).c_str());
    }
    put(buf, size, &pos, "\t</autoscan>\n");
    *block = buf;
    *buffer_size = size;
    return 0;
}

size_t Mediatomb_Config_Size_Hint(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf)
{
    size_t s = 0;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next)
        if (is_entry(p)) s += Escape_Xml(p->value).size() + 91;
    size_t a = s ? s + 43 : 0;
    size_t uuid = Escape_Xml(conf->uuid).size();
    return a + Escape_Xml(conf->server_name).size() + 2 * uuid + 7;
}

/* The kinds each entry serves, for the import script, when any entry
 * serves fewer than all three (kinds: the pairs of the settings' section
 * of them); otherwise nothing, and every entry serves all. */
static std::string import_kinds(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds)
{
    std::string lines;
    int count = 0;
    bool restricted = false;
    for (const _T_STR_PAIR_NODE_ *p = pairs; p; p = p->next) {
        if (!is_entry(p)) continue;
        const char *text = NULL;
        int media = Get_Pair_String_Buffer(kinds, p->key, &text) == 0 ? Parse_Scan_Media(text) : SCAN_MEDIA_ALL;
        if (media <= 0) media = SCAN_MEDIA_ALL;
        restricted |= media != SCAN_MEDIA_ALL;
        lines += "kinds[" + std::to_string(count++) + "] = " + std::to_string(media) + ";\n";
    }
    if (!restricted) return "";
    return "var kinds = new Array(" + std::to_string(count) + ");\n" + lines;
}

int Generate_Import_Script(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *temp_path)
{
    char *block = NULL;
    size_t size, hint;
    int rc = Build_Import_Block(pairs, &block, &size, &hint);
    if (rc < 0) return rc;
    std::string text_block = block ? block : k_szImportFallback;
    free(block);
    if (kinds) text_block += import_kinds(pairs, kinds);
    O_TEXT_FILE text;
    rc = text.Attach(KELVARA_MT_IMPORT_TPL, 0, hint);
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
                     Escape_Xml(ip).c_str(), Escape_Xml(port).c_str());
    /* a cut element would break the file: keep the default instead */
    return n < 0 || (size_t)n >= sizeof element ? DEFAULT_PRESENTATION : element;
}

/* Model name and presentation element from /etc/nas.conf. */
static void system_values(std::string &model, std::string &presentation)
{
    model = DEFAULT_MODEL;
    presentation = DEFAULT_PRESENTATION;
    _T_STR_SECT_NODE_ *nas = NULL;
    if (Read_Conf_File(KELVARA_NAS_CONF, &nas) > 0) {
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
                int n = snprintf(element, sizeof element,
                                 "<presentationURL append-to=\"ip\">%s/</presentationURL>",
                                 Escape_Xml(value).c_str());
                if (n >= 0 && (size_t)n < sizeof element) presentation = element;
            }
            if (Get_Pair_String_Buffer(basic->pairs, "Model", &value) == 0) model = value;
        }
    }
    Release_Sect_List(nas);
}

int Generate_Mediatomb_Config(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf,
                              const char *password, const char *temp_path)
{
    if (!conf) return -EINVAL;
    char *autoscan = NULL;
    size_t size;
    int rc = Build_Autoscan_Block(pairs, &autoscan, &size);
    if (rc < 0) return rc;
    std::string model, presentation;
    system_values(model, presentation);

    /* whole, never cut: a cut could split an entity and break the file */
    std::string uuid = "uuid:" + Escape_Xml(conf->uuid);
    std::string passwd = "\"" + Escape_Xml(password ? password : "") + "\"";

    O_TEXT_FILE text;
    rc = text.Attach(KELVARA_MT_CONFIG_TPL, 0, Mediatomb_Config_Size_Hint(pairs, conf));
    if (rc >= 0) rc = text.Replace("<!--///@IF@///-->", Escape_Xml(conf->if_dev).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@PORT@///-->", KELVARA_STR(KELVARA_MT_WEB_PORT));
    if (rc >= 0) rc = text.Replace("<!--///@HOST@///-->", Escape_Xml(conf->server_name).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@UUID@///-->", uuid.c_str());
    if (rc >= 0) rc = text.Replace("<!--///@MODEL@///-->", Escape_Xml(model.c_str()).c_str());
    if (rc >= 0) rc = text.Replace("<!--///@ADMURL@///-->", presentation.c_str());
    if (rc >= 0) {
        char serial[17] = "";
        if (Probe_Host_Serial_Number(sizeof serial, serial) < 0 || !serial[0]) strcpy(serial, "-");
        rc = text.Replace("<!--///@SERIAL@///-->", Escape_Xml(serial).c_str());
    }
    if (rc >= 0) rc = text.Replace("<!--///@AUTOSCAN@///-->", autoscan ? autoscan : " ");
    if (rc >= 0) rc = text.Replace("<!--///@PASSWD@///-->", passwd.c_str());
    if (rc >= 0) rc = text.Replace("<!--///@TC_ENABLE@///-->", conf->transcode ? "yes" : "no");
    if (rc >= 0)
        rc = text.Replace("<!--///@TC_AUDIO@///-->",
                          conf->transcode & UPNP_TRANSCODE_AUDIO ? "yes" : "no");
    if (rc >= 0)
        rc = text.Replace("<!--///@TC_PHOTO@///-->",
                          conf->transcode & UPNP_TRANSCODE_PHOTO ? "yes" : "no");
    if (rc >= 0) rc = Flush_Text_Cache(temp_path, text.cache);
    free(autoscan);
    return rc < 0 ? rc : 0;
}
