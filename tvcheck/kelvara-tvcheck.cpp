/* kelvara-tvcheck - the NAS looks at its media server as a TV would: an
 * SSDP search for media servers on the bound interface, ours found by its
 * UDN, its description read and the top level of its ContentDirectory
 * browsed.  Prints one JSON object (the reply of the page's "tv_check")
 * saying what happened at each step, within a few seconds.  Run by
 * kelvara-cgi; kept apart so that its XML library is loaded only here. */
#include "kelvara.h"
#include "hostsvc.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <curl/curl.h>
#include <json-c/json.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#define SEARCH_WAIT_MS  1500
#define HTTP_TIMEOUT_MS 1500
/* The whole check ends within this, whatever the answers do. */
#define CHECK_DEADLINE_MS 3000
/* Names are cut to this many bytes, other servers listed up to this many. */
#define NAME_MAX_BYTES 256
#define OTHERS_MAX     16
#define REPLY_CAP      (1 << 20)
#define MEDIA_SERVER   "urn:schemas-upnp-org:device:MediaServer:1"

static double g_dStart = 0;

static double seconds_now(void)
{
    return Monotonic_MSec() / 1000.0;
}

/* The bound port's network: its address and mask (network byte order). */
struct lan {
    in_addr_t address = 0, mask = 0;
};

static bool lan_of(const char *dev, lan *out)
{
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || strcmp(i->ifa_name, dev) != 0)
            continue;
        out->address = ((struct sockaddr_in *)i->ifa_addr)->sin_addr.s_addr;
        out->mask = ((struct sockaddr_in *)i->ifa_netmask)->sin_addr.s_addr;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

/* An answer counts only from the port's own network, never from loopback:
 * anything else on the LAN could send the NAS to fetch from it. */
static bool on_lan(const lan *net, struct in_addr from)
{
    if ((ntohl(from.s_addr) >> 24) == 127) return false;
    return (from.s_addr & net->mask) == (net->address & net->mask);
}

/* The host of an "http://host[:port]/..." location. */
static std::string location_host(const std::string &location)
{
    size_t end = location.find_first_of(":/", 7);
    return location.substr(7, end == std::string::npos ? std::string::npos : end - 7);
}

/* A name as a device gives it, cut to NAME_MAX_BYTES (whole characters). */
static std::string cut_name(const std::string &name)
{
    if (name.size() <= NAME_MAX_BYTES) return name;
    size_t end = NAME_MAX_BYTES;
    while (end > 0 && ((unsigned char)name[end] & 0xC0) == 0x80) end--;
    return name.substr(0, end) + "\xE2\x80\xA6";
}

static double g_dDeadline = 0;

/* Milliseconds an HTTP request may take now: its own limit, within what is
 * left of the check's; 0 when nothing is left. */
static long http_budget_ms(void)
{
    double left = (g_dDeadline - seconds_now()) * 1000;
    return left < 50 ? 0 : left < HTTP_TIMEOUT_MS ? (long)left : HTTP_TIMEOUT_MS;
}

/* One media server that answered the search. */
struct server {
    std::string uuid, location, address, name;
    double answered = 0; /* seconds after the start */
};

/* The value of an HTTP header of a search answer (case ignored), or "". */
static std::string header_value(const std::string &reply, const char *name)
{
    size_t n = strlen(name);
    for (size_t at = 0; at < reply.size();) {
        size_t end = reply.find("\r\n", at);
        if (end == std::string::npos) end = reply.size();
        if (end - at > n && strncasecmp(reply.c_str() + at, name, n) == 0 && reply[at + n] == ':') {
            size_t v = at + n + 1;
            while (v < end && (reply[v] == ' ' || reply[v] == '\t')) v++;
            return reply.substr(v, end - v);
        }
        at = end + 2;
    }
    return "";
}

/* Searches for media servers from address; the distinct ones that answer
 * within the wait, in the order they answered.  False when the search
 * cannot be sent at all. */
static bool search(const char *address, const lan *net, std::vector<server> &found)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    struct in_addr out = local.sin_addr;
    unsigned char ttl = 2;
    bool ok = bind(fd, (struct sockaddr *)&local, sizeof local) == 0 &&
              setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) == 0 &&
              setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    static const char k_szSearch[] = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                     "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " MEDIA_SERVER "\r\n\r\n";
    struct sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    /* twice, as control points do: one datagram may be lost */
    for (int i = 0; ok && i < 2; i++)
        ok = sendto(fd, k_szSearch, sizeof k_szSearch - 1, 0, (struct sockaddr *)&group, sizeof group) > 0;
    double until = seconds_now() + SEARCH_WAIT_MS / 1000.0;
    while (ok) {
        int left = (int)((until - seconds_now()) * 1000);
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[2048];
        struct sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &len);
        if (n <= 0) continue;
        std::string reply(buf, (size_t)n);
        std::string usn = header_value(reply, "USN"), location = header_value(reply, "LOCATION");
        if (usn.compare(0, 5, "uuid:") != 0 || location.compare(0, 7, "http://") != 0) continue;
        /* described only by the address that answered, on the port's own
           network */
        char sender[INET_ADDRSTRLEN];
        if (!on_lan(net, from.sin_addr) || !inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender) ||
            location_host(location) != sender)
            continue;
        server s;
        s.uuid = usn.substr(5, usn.find("::") == std::string::npos ? std::string::npos : usn.find("::") - 5);
        s.location = location;
        s.answered = (int)((seconds_now() - g_dStart) * 100) / 100.0;
        s.address = sender;
        bool known = false;
        for (const server &k : found) known |= k.uuid == s.uuid && k.address == s.address;
        if (!known && found.size() < OTHERS_MAX + 1) found.push_back(s);
    }
    close(fd);
    return ok;
}

static size_t keep_reply(char *data, size_t size, size_t count, void *out)
{
    std::string *text = (std::string *)out;
    if (text->size() + size * count > REPLY_CAP) return 0;
    text->append(data, size * count);
    return size * count;
}

/* GET (or, with a body, a SOAP POST of action) of url; "" on failure. */
static std::string http(const std::string &url, const std::string &body = "", const char *action = NULL)
{
    std::string reply;
    long budget = http_budget_ms();
    if (budget == 0) return "";
    CURL *curl = curl_easy_init();
    if (!curl) return "";
    struct curl_slist *headers = NULL;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, budget);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    if (action) {
        headers = curl_slist_append(headers, "Content-Type: text/xml; charset=\"utf-8\"");
        headers = curl_slist_append(headers, action);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    long code = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        code != 200)
        reply.clear();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

static bool named(const xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE && strcmp((const char *)n->name, name) == 0;
}

/* The text of the first element called name below node (depth first). */
static std::string first_text(const xmlNode *node, const char *name)
{
    for (const xmlNode *n = node; n; n = n->next) {
        if (named(n, name)) {
            xmlChar *t = xmlNodeGetContent(n);
            std::string text = t ? (const char *)t : "";
            xmlFree(t);
            return text;
        }
        std::string below = first_text(n->children, name);
        if (!below.empty()) return below;
    }
    return "";
}

/* The control URL of the ContentDirectory service of a description. */
static std::string directory_control(const xmlNode *node)
{
    for (const xmlNode *n = node; n; n = n->next) {
        if (named(n, "service") &&
            first_text(n->children, "serviceType").find(":ContentDirectory:") != std::string::npos)
            return first_text(n->children, "controlURL");
        std::string below = directory_control(n->children);
        if (!below.empty()) return below;
    }
    return "";
}

static xmlDoc *parse(const std::string &text)
{
    return xmlReadMemory(text.data(), (int)text.size(), NULL, NULL,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

/* An absolute URL for ref, relative to location's host. */
static std::string resolve(const std::string &location, const std::string &ref)
{
    /* (on the host that was described: never another one) */
    size_t host_end = location.find('/', 7);
    if (ref.compare(0, 7, "http://") == 0) {
        size_t ref_end = ref.find('/', 7);
        return ref.substr(0, ref_end) == location.substr(0, host_end) ? ref : "";
    }
    std::string root = location.substr(0, host_end);
    return root + (ref.empty() || ref[0] != '/' ? "/" : "") + ref;
}

/* The titles of the top-level containers a TV gets by browsing. */
static bool browse_top(const std::string &control, std::vector<std::string> &titles)
{
    static const char k_szBody[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
        "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>"
        "</u:Browse></s:Body></s:Envelope>";
    std::string reply =
        http(control, k_szBody, "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    xmlDoc *doc = reply.empty() ? NULL : parse(reply);
    if (!doc) return false;
    std::string didl = first_text(xmlDocGetRootElement(doc), "Result");
    xmlFreeDoc(doc);
    xmlDoc *result = didl.empty() ? NULL : parse(didl);
    if (!result) return false;
    for (const xmlNode *n = xmlDocGetRootElement(result)->children; n; n = n->next)
        if (named(n, "container")) titles.push_back(cut_name(first_text(n->children, "title")));
    xmlFreeDoc(result);
    return true;
}

static void finish(json_object *reply, const char *failed)
{
    json_object_object_add(reply, "failed_step", json_object_new_string(failed));
    json_object_object_add(reply, "seconds", json_object_new_double((int)((seconds_now() - g_dStart) * 100) / 100.0));
    puts(json_object_to_json_string_ext(reply, JSON_C_TO_STRING_SPACED));
    json_object_put(reply);
}

int main(void)
{
    g_dStart = seconds_now();
    g_dDeadline = g_dStart + CHECK_DEADLINE_MS / 1000.0;
    json_object *reply = json_object_new_object();
    json_object_object_add(reply, "success", json_object_new_boolean(1));
    _upnp_conf_ *conf = NULL;
    /* (settings that cannot be read: no interface, which the reply says) */
    if (Get_Upnp_Conf(0, 0, NULL, &conf, NULL, NULL) < 0) conf = NULL;
    const std::string uuid = conf ? conf->uuid : "", dev = conf ? conf->if_dev : "";
    json_object_object_add(reply, "interface", json_object_new_string(conf ? conf->if_name : ""));
    free(conf);
    json_object *others = json_object_new_array();
    json_object_object_add(reply, "others", others);
    json_object_object_add(reply, "found", json_object_new_boolean(0));
    /* the bound port needs an address to search from */
    char ip[32] = "";
    std::vector<server> servers;
    lan net;
    if (dev.empty() || Get_If_Ip(dev.c_str(), ip, sizeof ip) != 0 || !ip[0] || strcmp(ip, "0.0.0.0") == 0 ||
        !lan_of(dev.c_str(), &net) || !search(ip, &net, servers)) {
        finish(reply, "interface");
        return 0;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    /* every server that answered, by name; ours (its UDN, from the NAS's
       own address) first, described and browsed */
    const char *failed = "search";
    std::stable_partition(servers.begin(), servers.end(),
                          [&](const server &s) { return s.uuid == uuid && s.address == ip; });
    for (server &s : servers) {
        const bool ours = s.uuid == uuid && s.address == ip;
        if (!ours && http_budget_ms() == 0) break; /* out of time: the others are left out */
        xmlDoc *doc = parse(http(s.location));
        if (doc) s.name = cut_name(first_text(xmlDocGetRootElement(doc), "friendlyName"));
        if (!ours) {
            json_object *o = json_object_new_object();
            json_object_object_add(o, "name", json_object_new_string(s.name.c_str()));
            json_object_object_add(o, "address", json_object_new_string(s.address.c_str()));
            json_object_array_add(others, o);
        } else {
            json_object_object_add(reply, "found", json_object_new_boolean(1));
            json_object_object_add(reply, "address", json_object_new_string(s.address.c_str()));
            json_object_object_add(reply, "name", json_object_new_string(s.name.c_str()));
            json_object_object_add(reply, "found_after", json_object_new_double(s.answered));
            std::vector<std::string> titles;
            std::string ref = doc ? directory_control(xmlDocGetRootElement(doc)) : "";
            std::string control = ref.empty() ? "" : resolve(s.location, ref);
            bool browsed = !control.empty() && browse_top(control, titles);
            json_object *folders = json_object_new_array();
            for (const std::string &t : titles) json_object_array_add(folders, json_object_new_string(t.c_str()));
            json_object_object_add(reply, "folders", folders);
            failed = !doc ? "description" : browsed ? "" : "browse";
        }
        if (doc) xmlFreeDoc(doc);
    }
    curl_global_cleanup();
    finish(reply, failed);
    return 0;
}
