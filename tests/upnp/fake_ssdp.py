#!/usr/bin/python3
"""Devices on the NAS's network that answer a media-server search as they
please, for the TV check's tests.

  fake_ssdp.py FROM_ADDR GROUP_IF_ADDR PLAN.json

PLAN is {"port": N, "answers": [{"usn": "uuid:...", "location": "http://...",
"delay": seconds}, ...]}.  Each M-SEARCH heard on the group (joined on the
interface of GROUP_IF_ADDR) is answered with every one of them, from
FROM_ADDR.  An HTTP server on FROM_ADDR:PORT (PLAN's "port") serves
/desc/NAME as a MediaServer description named NAME ("huge" is 900,000
characters), /slow after five seconds, /impostor with a ContentDirectory
of its own.  Runs until killed.
"""
import json
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GROUP = "239.255.255.250"


def description(name, control="/control"):
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
            '<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>'
            '<friendlyName>%s</friendlyName><serviceList><service>'
            '<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>'
            '<controlURL>%s</controlURL></service></serviceList></device></root>' % (name, control))


BROWSE = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
          '<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>'
          '&lt;DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/"&gt;&lt;container id="9"&gt;'
          '&lt;dc:title&gt;Planted folder&lt;/dc:title&gt;&lt;/container&gt;&lt;/DIDL-Lite&gt;'
          '</Result></u:BrowseResponse></s:Body></s:Envelope>')


class Handler(BaseHTTPRequestHandler):
    def reply(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/slow":
            time.sleep(5)
            self.reply(description("Slow"))
        elif self.path.startswith("/desc/"):
            name = self.path[6:]
            self.reply(description("x" * 900000 if name == "huge" else name))
        else:
            self.reply(description("Impostor"))

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(BROWSE)

    def log_message(self, *_args):
        pass


def main(argv):
    source, group_if, plan = argv[1], argv[2], json.load(open(argv[3]))
    http = ThreadingHTTPServer((source, plan["port"]), Handler)
    threading.Thread(target=http.serve_forever, daemon=True).start()
    listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listen.bind(("", 1900))
    listen.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                      struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(group_if)))
    answer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answer.bind((source, 0))
    print("ready", flush=True)
    while True:
        data, sender = listen.recvfrom(4096)
        if not data.startswith(b"M-SEARCH"):
            continue
        for a in plan["answers"]:
            time.sleep(a.get("delay", 0))
            text = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\n"
                    "ST: urn:schemas-upnp-org:device:MediaServer:1\r\nUSN: %s::urn:schemas-upnp-org:device:"
                    "MediaServer:1\r\n\r\n" % (a["location"], a["usn"]))
            answer.sendto(text.encode(), sender)


if __name__ == "__main__":
    main(sys.argv)
