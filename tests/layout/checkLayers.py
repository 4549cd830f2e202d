#!/usr/bin/python3
"""The include graph follows the layout: each folder includes only itself and the folders below it,
and no file includes itself round a circle.

    checkLayers.py SOURCE_DIR
"""
import os
import re
import sys

# Lower numbers lie lower; a folder may include its own files and those of lower folders.
LAYERS = {
    "lib": {"camera": 0, "stages": 0, "packed": 1, "pose": 1, "refined": 2, "frame": 3},
    "apps/run": {"synthetic": 10, "options": 11, "sources": 12, "outputs": 13, "display": 13,
                 "": 20},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(root):
    for directory, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.join(directory, name)


def main(top):
    # Every header by the path it is included as, with its folder's layer.
    layer_of = {}
    for base, folders in LAYERS.items():
        root = os.path.join(top, base)
        for path in sources(root):
            relative = os.path.relpath(path, root)
            folder = os.path.dirname(relative)
            if folder not in folders:
                sys.exit(f"{base}/{relative}: in no layer of the layout")
            layer_of[relative] = (base, folders[folder], folder)
    faults = []
    graph = {}
    for relative, (base, layer, folder) in layer_of.items():
        text = open(os.path.join(top, base, relative), encoding="utf-8").read()
        graph[relative] = []
        for included in INCLUDE.findall(text):
            if included not in layer_of:
                continue
            graph[relative].append(included)
            _, other_layer, other_folder = layer_of[included]
            if other_folder != folder and other_layer >= layer:
                faults.append(f"{base}/{relative} includes {included}, which is not below it")
    # Circles of headers through their sources: a source and its header are one unit.
    unit = lambda path: os.path.splitext(path)[0]
    edges = {}
    for path, included in graph.items():
        edges.setdefault(unit(path), set()).update(unit(i) for i in included if unit(i) != unit(path))
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                faults.append("include circle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: checkLayers.py SOURCE_DIR")
    sys.exit(main(sys.argv[1]))
