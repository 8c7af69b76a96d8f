#!/usr/bin/env python3
"""Derives the include graph between the layers and codec families from the sources and
checks it: no cycle, no include from a layer into a layer above it or beside it, and no
family including a family that its line in codecs/CMakeLists.txt does not list in DEPS.

Units: image, io, proc, codecs (the codec table), one unit per codec family
(codecs/<family>), app/batch, app/cli, app/gui. Tests, fuzz targets and benchmarks may
include everything and are not part of the graph.

Usage: include_graph.py [--dot] [SOURCE_ROOT]
Exit status 0 when the graph is clean; 1 with one line per fault otherwise. --dot prints the
graph in Graphviz form instead.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
CODEC_LINE = re.compile(r'^\s*tessaly_add_codec\(\s*([A-Za-z0-9_]+)([^)]*)\)', re.M)

# What each layer may include besides itself. Codec families get theirs from DEPS.
LAYER_DEPS = {
    'image': set(),
    'io': {'image'},
    'proc': {'image'},
    'codecs': {'image', 'io'},  # plus every family
    'app/batch': {'image', 'io', 'proc', 'codecs'},
    'app/cli': {'image', 'io', 'proc', 'codecs', 'app/batch'},
    'app/gui': {'image', 'io', 'proc', 'codecs', 'app/batch'},
}


def unit_of(path, families):
    """The unit a source path (relative to the root, '/' separated) belongs to, or None."""
    parts = path.split('/')
    if parts[0] in ('image', 'io', 'proc'):
        return parts[0]
    if parts[0] == 'codecs':
        return 'codecs/' + parts[1] if len(parts) > 2 else 'codecs'
    if parts[0] == 'app' and len(parts) > 2:
        return 'app/' + parts[1]
    return None


def declared_families(root):
    """Family name -> the families its tessaly_add_codec line(s) list in DEPS."""
    with open(os.path.join(root, 'codecs', 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    lines = [(m.group(1), m.group(2).split()) for m in CODEC_LINE.finditer(text)]
    names = {name for name, _ in lines}
    deps = {name: set() for name in names}
    for name, args in lines:
        words = args[1:] if args and args[0] == 'DEPS' else args
        deps[name] |= {w for w in words if w in names}
    return deps


def include_graph(root, families):
    """Unit -> {included unit: first 'file includes header' seen}."""
    edges = {}
    for top in ('image', 'io', 'proc', 'codecs', 'app'):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, '/')
                src = unit_of(rel, families)
                if src is None:
                    continue
                with open(full, encoding='utf-8', errors='replace') as f:
                    for inc in INCLUDE.findall(f.read()):
                        dst = unit_of(inc, families)
                        if dst is None or dst == src:
                            continue
                        edges.setdefault(src, {}).setdefault(dst, f'{rel} includes {inc}')
    return edges


def find_cycle(edges):
    """One cycle as a list of units, or None."""
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(edges.get(u, {})):
            if state.get(v) == 1:
                return stack[stack.index(v):] + [v]
            if v not in state:
                found = visit(v)
                if found:
                    return found
        stack.pop()
        state[u] = 2
        return None

    for u in sorted(edges):
        if u not in state:
            found = visit(u)
            if found:
                return found
    return None


def faults(root):
    deps = declared_families(root)
    families = set(deps)
    edges = include_graph(root, families)
    out = []
    for src in sorted(edges):
        for dst, where in sorted(edges[src].items()):
            if src.startswith('codecs/') and src[7:] not in deps:
                out.append(f'{src} is no family of codecs/CMakeLists.txt: {where}')
                continue
            if src.startswith('codecs/'):
                allowed = {'image', 'io'} | {'codecs/' + d for d in deps[src[7:]]}
            elif src == 'codecs':
                allowed = LAYER_DEPS['codecs'] | {'codecs/' + f for f in families}
            else:
                allowed = set(LAYER_DEPS[src])
                if 'codecs' in allowed:
                    allowed |= {'codecs/' + f for f in families}
            if dst not in allowed:
                out.append(f'{src} may not include {dst}: {where}')
    cycle = find_cycle(edges)
    if cycle:
        out.append('include cycle: ' + ' -> '.join(cycle))
    return out, edges


def main(argv):
    dot = '--dot' in argv
    args = [a for a in argv if a != '--dot']
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found, edges = faults(root)
    if dot:
        print('digraph includes {')
        for src in sorted(edges):
            for dst in sorted(edges[src]):
                print(f'    "{src}" -> "{dst}";')
        print('}')
        return 0
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
