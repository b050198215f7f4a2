#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The client and the server are built in layers (see README, "Layout"); each
layer may include its own headers and those of the layers it links, never
one above. Of the client, the server may use the codec layer only, and only
where its libraries link it. Every server source file must be in a layer
folder. Run by the build (target medifolio_check_layers) and by hand:

    scripts/check-layers.py [source root]

Prints every offending include as file:line and exits 1 if there is one.
"""
import os
import re
import sys

# Lowest first: (layer, folders, client folders the layer may include).
CODEC = ["client/codec"]
CORE = ["client/app", "client/net", "client/core"]
WINDOWS = ["client/signin", "client/records", "client/images",
           "client/taxonomy", "client/teaching"]
MAIN = ["client/main"]

# The server's folders, lowest first; http links common alone, and service
# links storage (and what is below it) and http.
COMMON = ["server/common"]
GATEWAY = ["server/gateway"]
STORAGE = ["server/storage"]
HTTP = ["server/http"]
SERVICE = ["server/service"]
MAINTENANCE = ["server/maintenance"]
CLI = ["server/cli"]

LAYERS = [
    ("medifolio_codec", CODEC, CODEC),
    ("medifolio_core", CORE, CODEC + CORE),
    ("medifolio_windows", WINDOWS, CODEC + CORE + WINDOWS),
    ("medifolio_startup and the editions", MAIN, CODEC + CORE + WINDOWS + MAIN),
    ("medifolio_server_common", COMMON, CODEC + COMMON),
    ("medifolio_server_gateway", GATEWAY, COMMON + GATEWAY),
    ("medifolio_server_storage", STORAGE, COMMON + GATEWAY + STORAGE),
    ("medifolio_server_http", HTTP, COMMON + HTTP),
    ("medifolio_server_service", SERVICE, CODEC + COMMON + GATEWAY + STORAGE + HTTP + SERVICE),
    ("medifolio_server_maintenance", MAINTENANCE, COMMON + GATEWAY + STORAGE + HTTP + SERVICE + MAINTENANCE),
    ("medifolio-server and medifolio_server_cli", CLI,
     COMMON + GATEWAY + STORAGE + HTTP + SERVICE + MAINTENANCE + CLI),
]

CLIENT_FOLDERS = CODEC + CORE + WINDOWS + MAIN
SERVER_FOLDERS = COMMON + GATEWAY + STORAGE + HTTP + SERVICE + MAINTENANCE + CLI
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def folder_of(root, source_dir, included):
    """The layer folder (e.g. "client/records", "server/storage") an include
    names, or None for headers that are in no layer folder (generated ones).
    Looked up as the compiler does: beside the including file first, then
    from the client's and the server's roots."""
    candidates = [os.path.join(source_dir, included),
                  os.path.join(root, "client", included),
                  os.path.join(root, "server", included)]
    for candidate in candidates:
        if not os.path.exists(candidate):
            continue
        rel = os.path.relpath(os.path.normpath(candidate), root).replace(os.sep, "/")
        for folder in CLIENT_FOLDERS + SERVER_FOLDERS:
            if rel.startswith(folder + "/"):
                return folder
        return None
    return None


def strays(root):
    """Server source files outside the layer folders: they would be built
    by no library, or checked by no rule."""
    found = []
    server = os.path.join(root, "server")
    for dirpath, _, names in os.walk(server):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel in SERVER_FOLDERS:
            continue
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(f"{rel}/{name}: in no server layer folder ({', '.join(SERVER_FOLDERS)})")
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = strays(root)
    for layer, folders, allowed in LAYERS:
        for folder in folders:
            path = os.path.join(root, folder)
            if not os.path.isdir(path):
                continue
            for name in sorted(os.listdir(path)):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                source = os.path.join(path, name)
                with open(source, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = folder_of(root, path, m.group(1))
                        if target is not None and target not in allowed:
                            faults.append(f"{folder}/{name}:{number}: {layer} includes "
                                          f"\"{m.group(1)}\" from {target}/, which is not below it")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s): includes that reach a layer not below their own, "
              f"or server files outside the layer folders", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
