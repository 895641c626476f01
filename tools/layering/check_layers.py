#!/usr/bin/env python3
"""Checks the layering of the client's libraries.

Every folder under Client/ is one layer (Client/api/model is a layer of its own). A file may
include headers of its own layer and of the layers below it; each library's CMakeLists.txt must
link the library of every lower layer it includes, and nothing above it. A call that must run
upward goes through a seam: an interface declared in the caller's layer, reached with
`seam<Interface>::get()` and filled by a higher layer with `seam<Interface>::install(...)`.

Prints the allowed edges and the seams (who declares, calls and fills each), then every
violation; exits 1 when there is one.

Usage: check_layers.py [--root REPO]
"""

import argparse
import os
import re
import sys

# Bottom up. A layer may use every layer listed before it. The block plan, rebuild, speed
# manager and busy paths of the transfers are used by the platform client's block transfers,
# so transfers sit below api; the transfer threads reach the platform client through a seam.
LAYERS = [
    "platform",
    "core",
    "api/model",
    "filesystem",
    "database",
    "transfers",
    "api",
    "engine",
    "shellserver",
    "app",
    "gui",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SEAM_USE = re.compile(r"\bseam<\s*([A-Za-z_][\w:]*)\s*>::(get|install)\b")
CLASS_DECL = re.compile(r"^\s*(?:class|struct)\s+([A-Za-z_]\w*)\b[^;]*$", re.M)
LIBRARY = re.compile(r"kestro_add_library\(\s*(\w+)((?:\s+[^)]*)?)\)", re.S)


def library_name(layer):
    return "kestro_" + layer.replace("/", "_")


def layer_of(relative_path):
    """The layer of a path relative to Client/, or None when it is outside every layer."""
    parts = relative_path.split("/")
    if len(parts) >= 3 and parts[0] == "api" and parts[1] == "model":
        return "api/model"
    if len(parts) >= 2 and parts[0] in LAYERS:
        return parts[0]
    return None


def rank(layer):
    return LAYERS.index(layer)


def source_files(client):
    for folder, _, files in os.walk(client):
        for name in sorted(files):
            if name.endswith((".h", ".cpp", ".hpp")):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, client).replace(os.sep, "/"), full


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def code_of(path):
    """The file without its comments (examples in comments are not uses)."""
    return COMMENT.sub("", read(path))


def declared_links(client):
    """Layer -> the kestro_* libraries its CMakeLists.txt links."""
    links = {}
    for layer in LAYERS:
        cmake = os.path.join(client, layer, "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        for name, args in LIBRARY.findall(read(cmake)):
            if name != library_name(layer):
                continue
            words = args.split()
            listed = words[words.index("LIBS") + 1:] if "LIBS" in words else []
            links[layer] = {w for w in listed if w.startswith("kestro_")}
    return links


def check(root):
    client = os.path.join(root, "Client")
    problems = []
    edges = set()
    seam_decl = {}   # interface -> layer of the header that declares it
    seam_get = {}    # interface -> layers that call it
    seam_fill = {}   # interface -> layers that install it

    files = list(source_files(client))
    for rel, full in files:
        layer = layer_of(rel)
        if layer is None:
            continue
        text = code_of(full)
        if rel.endswith(".h"):
            for name in CLASS_DECL.findall(text):
                seam_decl.setdefault(name, (layer, rel))
        for target in INCLUDE.findall(text):
            target_layer = layer_of(target)
            if target_layer is None or target_layer == layer:
                continue
            edges.add((layer, target_layer))
            if rank(target_layer) > rank(layer):
                problems.append(f"{rel}: includes \"{target}\" of the higher layer {target_layer}; "
                                f"declare a seam in {layer} instead")
        for name, verb in SEAM_USE.findall(text):
            name = name.split("::")[-1]
            (seam_get if verb == "get" else seam_fill).setdefault(name, set()).add(layer)

    links = declared_links(client)
    for layer, target in sorted(edges):
        if layer in links and rank(target) < rank(layer) and library_name(target) not in links[layer]:
            problems.append(f"Client/{layer}/CMakeLists.txt: includes {target} but does not link "
                            f"{library_name(target)}")
    for layer, listed in sorted(links.items()):
        for lib in sorted(listed):
            target = next((l for l in LAYERS if library_name(l) == lib), None)
            if target is None:
                continue
            if rank(target) >= rank(layer):
                problems.append(f"Client/{layer}/CMakeLists.txt: links {lib}, which is not below {layer}")
            elif (layer, target) not in edges:
                problems.append(f"Client/{layer}/CMakeLists.txt: links {lib} but includes nothing of {target}")

    for name in sorted(set(seam_get) | set(seam_fill)):
        if name not in seam_decl:
            problems.append(f"seam<{name}> is used but no header under Client/ declares {name}")
            continue
        layer, _ = seam_decl[name]
        for user in seam_get.get(name, ()):
            if rank(user) < rank(layer):
                problems.append(f"seam<{name}> is called from {user}, below {layer} where it is declared")
        for filler in seam_fill.get(name, ()):
            if rank(filler) < rank(layer):
                problems.append(f"seam<{name}> is filled from {filler}, below {layer} where it is declared")

    return edges, seam_decl, seam_get, seam_fill, problems


def report(edges, seam_decl, seam_get, seam_fill, problems, out):
    print("Layers, bottom up; each may use every layer before it:", file=out)
    for i, layer in enumerate(LAYERS):
        below = ", ".join(LAYERS[:i]) or "(nothing)"
        print(f"  {layer:<12} -> {below}", file=out)
    print("Edges in use:", file=out)
    for layer in LAYERS:
        used = sorted((t for l, t in edges if l == layer), key=rank)
        if used:
            print(f"  {layer:<12} -> {', '.join(used)}", file=out)
    print("Seams (calls that run upward):", file=out)
    names = sorted(set(seam_get) | set(seam_fill))
    if not names:
        print("  (none)", file=out)
    for name in names:
        decl = seam_decl.get(name, ("?", "?"))[1]
        callers = ", ".join(sorted(seam_get.get(name, ()), key=rank)) or "(nobody)"
        fillers = ", ".join(sorted(seam_fill.get(name, ()), key=rank)) or "(not filled yet)"
        print(f"  {name}: declared in {decl}; called from {callers}; filled by {fillers}", file=out)
    if problems:
        print(f"{len(problems)} layering problem(s):", file=out)
        for p in problems:
            print(f"  {p}", file=out)
    else:
        print("Layering: no problem.", file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = parser.parse_args(argv)
    result = check(os.path.abspath(args.root))
    report(*result, out=sys.stdout)
    return 1 if result[-1] else 0


if __name__ == "__main__":
    sys.exit(main())
