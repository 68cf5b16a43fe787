#!/usr/bin/env python3
"""Check that the source tree's layers only include downward and that no two
modules include each other, directly or through others.

A module is a header and its source of the same name (lib/hash.h and
lib/hash.cc).  Layers, lowest first: platform, lib, engine, front, main.cc.
Prints the module graph by layer; exits 1 on an upward include, an include of
an unknown project header, or a cycle.

    python3 scripts/check-layers.py [--quiet]
"""
import os
import re
import sys

LAYERS = ["platform", "lib", "engine", "front", "main"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Generated at configure time; belongs to no layer.
GENERATED = {"config.h"}


def modules():
    """Map module name -> (layer, [files])."""
    found = {}
    for layer in LAYERS[:-1]:
        for name in sorted(os.listdir(os.path.join(ROOT, layer))):
            base, ext = os.path.splitext(name)
            if ext not in (".h", ".cc"):
                continue
            found.setdefault(base, (layer, []))[1].append(os.path.join(layer, name))
    found["main"] = ("main", ["main.cc"])
    return found


def main():
    quiet = "--quiet" in sys.argv[1:]
    mods = modules()
    header_owner = {}
    for mod, (layer, files) in mods.items():
        for f in files:
            if f.endswith(".h"):
                header_owner[os.path.basename(f)] = mod
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    edges = {mod: set() for mod in mods}
    problems = []
    for mod, (layer, files) in mods.items():
        for f in files:
            with open(os.path.join(ROOT, f), encoding="utf-8") as fh:
                text = fh.read()
            for inc in INCLUDE.findall(text):
                if inc in GENERATED:
                    continue
                target = header_owner.get(os.path.basename(inc))
                if target is None:
                    problems.append(f"{f}: includes unknown header {inc}")
                    continue
                if target == mod:
                    continue
                edges[mod].add(target)
                if rank[mods[target][0]] > rank[layer]:
                    problems.append(f"{f}: includes {inc} from the higher layer {mods[target][0]}")

    # Cycles: depth-first search with colours; report each back edge's loop.
    colour = {m: 0 for m in mods}
    stack = []

    def visit(m):
        colour[m] = 1
        stack.append(m)
        for t in sorted(edges[m]):
            if colour[t] == 1:
                loop = stack[stack.index(t):] + [t]
                problems.append("cycle: " + " -> ".join(loop))
            elif colour[t] == 0:
                visit(t)
        stack.pop()
        colour[m] = 2

    for m in sorted(mods):
        if colour[m] == 0:
            visit(m)

    if not quiet:
        for layer in reversed(LAYERS):
            members = sorted(m for m, (l, _) in mods.items() if l == layer)
            print(f"[{layer}]")
            for m in members:
                deps = sorted(edges[m], key=lambda t: (-rank[mods[t][0]], t))
                print(f"  {m} -> {', '.join(deps) if deps else '(nothing)'}")
    for p in problems:
        print("layer check: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
