#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The client is built in layers (see README, "Layout"); each layer may include
its own headers and those of the layers below it, never one above. The
server may use the codec layer only. Run by the build (target
medifolio_check_layers) and by hand:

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

LAYERS = [
    ("medifolio_codec", CODEC, CODEC),
    ("medifolio_core", CORE, CODEC + CORE),
    ("medifolio_windows", WINDOWS, CODEC + CORE + WINDOWS),
    ("medifolio_startup and the editions", MAIN, CODEC + CORE + WINDOWS + MAIN),
    ("medifolio_server_core", ["server"], CODEC),
]

CLIENT_FOLDERS = CODEC + CORE + WINDOWS + MAIN
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def folder_of(root, source_dir, included):
    """The client folder (e.g. "client/records") an include names, or None
    for headers that are not in a client folder (own folder, generated)."""
    candidates = [os.path.join(root, "client", included)]
    if included.startswith("."):
        candidates.insert(0, os.path.join(source_dir, included))
    for candidate in candidates:
        rel = os.path.relpath(os.path.normpath(candidate), root).replace(os.sep, "/")
        for folder in CLIENT_FOLDERS:
            if rel.startswith(folder + "/") and os.path.exists(candidate):
                return folder
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = []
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
                                          f"\"{m.group(1)}\" from the higher folder {target}/")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) reach a higher layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
