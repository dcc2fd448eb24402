/* ideal - the least work an act of the settings page could do: read the
 * settings file with stdio and print (or write) the bytes the act gives per
 * folder, nothing checked: show builds its reply with json-c, as the act
 * does, the others use libc alone.  The benchmark sets the per-folder cost
 * of every act beside this one's.
 *
 *   kelvara-ideal show|get|test_path|set|add|remove SETTINGS APP_ETC OUT_DIR
 *
 * show prints the folder list of the show reply, get the folder F1 (its
 * line and its kinds' line found, nothing else kept), test path the empty
 * overlap list for a new folder; set, add and remove write the settings
 * file, the configuration and the import script into OUT_DIR, each to a
 * temporary name, synced and renamed, as the app does. */
#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

struct line_pair {
    std::string key, value;
};

struct settings {
    std::vector<std::string> lines; /* the file as read */
    std::vector<line_pair> folders; /* its [Autoscan] section */
};

static void read_settings(const char *path, settings &s)
{
    FILE *f = fopen(path, "r");
    if (!f) exit(1);
    char line[8192];
    bool autoscan = false;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        s.lines.push_back(line);
        if (line[0] == '[') autoscan = strcmp(line, "[Autoscan]") == 0;
        else if (autoscan && strchr(line, '='))
            s.folders.push_back({std::string(line, strchr(line, '=') - line), strchr(line, '=') + 1});
    }
    fclose(f);
}

/* A string as the fixed forms write it: '"' and '\\' escaped, '/' as it is. */
static void json_text(std::string &out, const std::string &text)
{
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

static void write_file(const std::string &dir, const char *name, const std::string &text)
{
    std::string live = dir + "/" + name, temp = live + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size() || fsync(fd) != 0) exit(1);
    close(fd);
    if (rename(temp.c_str(), live.c_str()) != 0) exit(1);
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(d);
    close(d);
}

static std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) exit(1);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

static void replace(std::string &text, const char *marker, const std::string &with)
{
    size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, strlen(marker), with);
}

static void write_all(const settings &s, const std::string &etc, const std::string &out)
{
    std::string conf;
    for (const std::string &l : s.lines) conf += l + "\n";
    write_file(out, "kelvara.conf", conf);

    std::string autoscan = "\t<autoscan use-inotify=\"yes\">\n";
    for (const line_pair &p : s.folders)
        autoscan += "\t\t<directory location=\"" + p.value +
                    "\" mode=\"inotify\" level=\"full\" recursive=\"yes\" hidden-files=\"no\"/>\n";
    autoscan += "\t</autoscan>\n";
    std::string xml = read_file(etc + "/config.xml.default");
    replace(xml, "<!--///@AUTOSCAN@///-->", autoscan);
    write_file(out, "config.xml", xml);

    std::string block = "var names = new Array(" + std::to_string(s.folders.size()) + ");\n" +
                        "var paths = new Array(" + std::to_string(s.folders.size()) + ");\n";
    for (size_t i = 0; i < s.folders.size(); i++) {
        block += "names[" + std::to_string(i) + "] = \"" + s.folders[i].key + "\";\n";
        block += "paths[" + std::to_string(i) + "] = \"" + s.folders[i].value + "/\";\n";
    }
    std::string js = read_file(etc + "/js/import.js.default");
    replace(js, "/*@AUTOSCAN@*/", block);
    write_file(out, "import.js", js);
}

/* get reads no more than it must: the folder's line in [Autoscan] and its
 * kinds' line in [AutoscanMedia], every other line only looked at. */
static std::string get_folder(const char *path, const char *name)
{
    FILE *f = fopen(path, "r");
    if (!f) exit(1);
    char line[8192];
    size_t n = strlen(name);
    int section = 0; /* 1 [Autoscan], 2 [AutoscanMedia] */
    std::string folder, kinds = "audio,video,photo";
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '[')
            section = strcmp(line, "[Autoscan]\n") == 0 ? 1 : strcmp(line, "[AutoscanMedia]\n") == 0 ? 2 : 0;
        else if (section && strncmp(line, name, n) == 0 && line[n] == '=')
            (section == 1 ? folder : kinds).assign(line + n + 1, strcspn(line + n + 1, "\n"));
    }
    fclose(f);
    std::string reply = "{ \"success\": true, \"name\": \"";
    json_text(reply, name);
    reply += "\", \"path\": \"";
    json_text(reply, folder);
    return reply + "\", \"media\": \"" + kinds + "\" }\n";
}

int main(int argc, char **argv)
{
    if (argc != 5) return 2;
    std::string act = argv[1], etc = argv[3], out = argv[4];
    settings s;
    if (act != "get") read_settings(argv[2], s);
    std::string reply;
    if (act == "show") {
        json_object *root = json_object_new_object(), *data = json_object_new_array();
        json_object_object_add(root, "success", json_object_new_boolean(1));
        json_object_object_add(root, "total", json_object_new_int((int)s.folders.size()));
        json_object_object_add(root, "data", data);
        for (const line_pair &p : s.folders) {
            json_object *item = json_object_new_object();
            json_object_object_add(item, "name", json_object_new_string(p.key.c_str()));
            json_object_object_add(item, "path", json_object_new_string(p.value.substr(p.value.find('/', 1)).c_str()));
            json_object_object_add(item, "full_path", json_object_new_string(p.value.c_str()));
            json_object_object_add(item, "media", json_object_new_string("audio,video,photo"));
            json_object_array_add(data, item);
        }
        reply = std::string(json_object_to_json_string(root)) + "\n";
        json_object_put(root);
    } else if (act == "get") {
        reply = get_folder(argv[2], "F1");
    } else if (act == "test_path") {
        /* a new folder beside the others: compared with each */
        std::string path = s.folders.empty() ? "" : s.folders[0].value.substr(0, s.folders[0].value.rfind('/'));
        path += "/New";
        bool overlap = false;
        for (const line_pair &p : s.folders)
            overlap |= p.value.compare(0, path.size(), path) == 0 || path.compare(0, p.value.size(), p.value) == 0;
        reply = overlap ? "{ \"success\": false }\n" : "{ \"success\": true, \"total\": 0, \"data\": [] }\n";
    } else if (act == "set") {
        for (std::string &l : s.lines)
            if (l.compare(0, 11, "ServerName=") == 0) l = "ServerName=Renamed";
        write_all(s, etc, out);
        reply = "{ \"success\": true }\n";
    } else if (act == "add") {
        std::string path = s.folders.empty() ? "" : s.folders[0].value.substr(0, s.folders[0].value.rfind('/'));
        s.lines.push_back("New=" + path + "/New");
        s.folders.push_back({"New", path + "/New"});
        write_all(s, etc, out);
        reply = "{ \"success\": true }\n";
    } else if (act == "remove") {
        for (size_t i = 0; i < s.lines.size(); i++)
            if (s.lines[i].compare(0, 3, "F1=") == 0) s.lines.erase(s.lines.begin() + (long)i);
        for (size_t i = 0; i < s.folders.size(); i++)
            if (s.folders[i].key == "F1") s.folders.erase(s.folders.begin() + (long)i);
        write_all(s, etc, out);
        reply = "{ \"success\": true }\n";
    } else {
        return 2;
    }
    fputs(reply.c_str(), stdout);
    return 0;
}
