#!/usr/bin/python3
"""What a TV sees: a standard UPnP control point (GUPnP) finds the media
server by its UDN through SSDP and browses its ContentDirectory.

  tv.py UDN name [--until TEXT] [--timeout S]
      prints the device's friendlyName (waits until it equals TEXT)
  tv.py UDN list [PATH] [--has TITLE | --lacks TITLE] [--timeout S]
              [--ids 1] [--count N]
      prints, as JSON, the titles of the children of the container reached
      by the titles of PATH ("A/B"; root when empty; "@ID/A" starts at the
      object ID, as a client that kept an id asks), browsing again every
      250 ms until one is (or none is) titled TITLE; a PATH that leads
      nowhere lacks every title.  --ids 1 lists [id, title] pairs instead;
      --count N asks for N children only (from the --start S'th on: the
      first unless given), and "total" and "browse_seconds" tell how many
      there are and how long that took;
      --didl 1 prints the DIDL-Lite document of the children instead, as
      the server sent it

Either looks every --every MS (default 250); with --ready 1 it says "ready"
on standard error once it has found the device (a caller then makes the
change it waits for).

Prints one JSON object: {"found": bool, "value": ..., "seconds": float,
"ended_at": the wall-clock time it ended, in seconds}.
Exit status 0 when the condition held within the time-out, 1 otherwise.
"""
import json
import sys
import time
import urllib.request
import xml.etree.ElementTree as ET

import gi
gi.require_version('GUPnP', '1.6')
gi.require_version('GSSDP', '1.6')
gi.require_version('GUPnPAV', '1.0')
from gi.repository import GLib, GObject, Gio, GSSDP, GUPnP, GUPnPAV  # noqa: E402

MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory"


def gvalue(gtype, value):
    v = GObject.Value()
    v.init(gtype)
    v.set_value(value)
    return v


def browse(cds, object_id, count=0, info=None, start=0):
    """(id, title) of each child of object_id (count of them from start, or
    all when count is 0); info, when given, gets the TotalMatches."""
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [gvalue(GObject.TYPE_STRING, object_id),
              gvalue(GObject.TYPE_STRING, "BrowseDirectChildren"),
              gvalue(GObject.TYPE_STRING, "*"), gvalue(GObject.TYPE_UINT, start),
              gvalue(GObject.TYPE_UINT, count), gvalue(GObject.TYPE_STRING, "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    cds.call_action(action, None)
    ok, out = action.get_result_list(["Result", "TotalMatches"], [GObject.TYPE_STRING, GObject.TYPE_UINT])
    if info is not None:
        info["total"] = out[1]
        info["didl"] = out[0]
    children = []
    parser = GUPnPAV.DIDLLiteParser.new()
    parser.connect("object-available", lambda _p, o: children.append((o.get_id(), o.get_title())))
    parser.parse_didl(out[0])
    return children


def friendly_name(location):
    """The friendlyName of the description document, read afresh (the
    proxy keeps the one it read when the device was found)."""
    with urllib.request.urlopen(location, timeout=5) as reply:
        root = ET.fromstring(reply.read())
    node = root.find("{urn:schemas-upnp-org:device-1-0}device/"
                     "{urn:schemas-upnp-org:device-1-0}friendlyName")
    return node.text if node is not None else None


def titles_at(cds, path, with_ids=False, count=0, info=None, start=0):
    object_id = "0"
    steps = [t for t in path.split("/") if t]
    if steps and steps[0].startswith("@"):
        object_id = steps.pop(0)[1:]
    for title in steps:
        ids = [i for i, t in browse(cds, object_id) if t == title]
        if not ids:
            return None
        object_id = ids[0]
    began = time.monotonic()
    try:
        children = browse(cds, object_id, count, info, start)
    except GLib.Error:
        if path.startswith("@"):  # an id the server does not answer for
            return None
        raise
    if info is not None:
        info["browse_seconds"] = round(time.monotonic() - began, 4)
    return [[i, t] for i, t in children] if with_ids else [t for _i, t in children]


def main(argv):
    udn = argv[1]
    command = argv[2]
    rest = argv[3:]
    path = ""
    if command == "list" and rest and not rest[0].startswith("--"):
        path = rest.pop(0)
    opts = dict(zip(rest[::2], rest[1::2]))
    timeout = float(opts.get("--timeout", "30"))
    start = time.monotonic()
    loop = GLib.MainLoop()
    state = {"found": False, "value": None}

    def check(proxy):
        try:
            if command == "name":
                state["value"] = friendly_name(proxy.get_location())
                return "--until" not in opts or state["value"] == opts["--until"]
            state["value"] = titles_at(proxy.get_service(CONTENT_DIRECTORY), path, "--ids" in opts,
                                       int(opts.get("--count", "0")), state, int(opts.get("--start", "0")))
        except (GLib.Error, OSError, ET.ParseError) as e:  # restarting: ask again
            state["value"] = "error: " + str(e)
            return False
        titles = state["value"] or []
        if "--ids" in opts:
            titles = [t for _i, t in titles]
        if "--has" in opts:
            held = opts["--has"] in titles
        elif "--lacks" in opts:  # a container that is gone lacks it too
            held = opts["--lacks"] not in titles
        else:
            held = state["value"] is not None
        if held and "--didl" in opts:
            state["value"] = state.get("didl", "")
        return held

    def on_device(_cp, proxy):
        if proxy.get_udn() != udn or state["found"]:
            return
        state["found"] = True
        if "--ready" in opts:
            print("ready", file=sys.stderr, flush=True)

        def poll():
            if check(proxy):
                state["ok"] = True
                loop.quit()
                return False
            return True
        if poll():
            GLib.timeout_add(int(opts.get("--every", "250")), poll)

    def on_context(manager, context):
        def watch():
            cp = GUPnP.ControlPoint.new(context, MEDIA_SERVER)
            cp.connect("device-proxy-available", on_device)
            cp.set_active(True)
            manager.manage_control_point(cp)
            return cp
        current = {"cp": watch(), "ticks": 0}

        # a server that was restarting when we first searched answers a
        # later search (its announcements may have passed before we listened).
        # A search answer can also come from the server that is going away:
        # its description then cannot be read, and the control point keeps
        # the device as known without ever asking again.  So every few
        # seconds without a device, a fresh control point starts over.
        def search_again():
            if state["found"]:
                return False
            current["ticks"] += 1
            if current["ticks"] % 3 == 0:
                current["cp"].set_active(False)
                current["cp"] = watch()
            else:
                current["cp"].rescan()
            return True
        GLib.timeout_add(1000, search_again)

    manager = GUPnP.ContextManager.create_full(GSSDP.UDAVersion.VERSION_1_0,
                                               Gio.SocketFamily.IPV4, 0)
    manager.connect("context-available", on_context)
    GLib.timeout_add(int(timeout * 1000), loop.quit)
    loop.run()
    result = {"found": state["found"], "value": state["value"],
              "seconds": round(time.monotonic() - start, 3), "ended_at": time.time()}
    state.pop("didl", None)
    for key in ("total", "browse_seconds"):
        if key in state:
            result[key] = state[key]
    print(json.dumps(result, ensure_ascii=False))
    return 0 if state.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
