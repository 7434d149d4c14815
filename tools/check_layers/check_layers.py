#!/usr/bin/env python3
"""Fails when a source file includes a folder its layer may not use.

The rules file (written by CMake from the layer table in CMakeLists.txt) has one line per layer:

    <layer> <folder> [<layer it builds on> ...]

A file under <folder> may include, with `#include "..."`, headers of its own layer and of every
layer below it (those it builds on, and theirs in turn). An include names its folder by its first
path component: "db/connection.h" is the db layer, "relay/relay_store.h" the relay layer. Only the
desktop window (the shell layer) may include GTK, GDK, GLib or WebKit headers.

Usage: check_layers.py --rules FILE --root DIR [--stamp FILE]
Exit status 0 when every file keeps to its layer, 1 with one line per breach otherwise.
"""
import argparse
import os
import re
import sys

QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
WINDOW_LAYER = 'shell'
WINDOW_HEADERS = ('gtk/', 'gdk/', 'glib', 'gio/', 'gobject/', 'webkit2/', 'JavaScriptCore/', 'libsoup/')


def read_rules(path):
    """Layer name -> (folder, direct lower layers), in file order."""
    layers = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith('#'):
                continue
            if len(words) < 2:
                raise ValueError(f'{path}:{number}: a layer needs a name and a folder')
            layers[words[0]] = (words[1], words[2:])
    for name, (_, below) in layers.items():
        for lower in below:
            if lower not in layers:
                raise ValueError(f'{path}: layer {name} builds on {lower}, which is not a layer')
    return layers


def reachable(layers):
    """Layer name -> every layer it may include, its own included. A cycle is an error."""
    result = {}

    def visit(name, path):
        if name in path:
            raise ValueError('layers form a cycle: ' + ' -> '.join(path + [name]))
        if name not in result:
            allowed = {name}
            for lower in layers[name][1]:
                allowed |= visit(lower, path + [name])
            result[name] = allowed
        return result[name]

    for name in layers:
        visit(name, [])
    return result


def include_prefix(folder):
    """The first component of include paths that name this folder ("src/db" -> "db")."""
    parts = folder.strip('/').split('/')
    return parts[-1]


def layer_order(layers):
    """Layers from the bottom up, so messages list what is allowed in a readable order."""
    order = []

    def visit(name):
        if name in order:
            return
        for lower in layers[name][1]:
            visit(lower)
        order.append(name)

    for name in layers:
        visit(name)
    return order


def check(root, layers):
    allowed = reachable(layers)
    order = layer_order(layers)
    by_prefix = {include_prefix(folder): name for name, (folder, _) in layers.items()}
    folders = {name: os.path.normpath(folder) for name, (folder, _) in layers.items()}
    breaches = []

    # Files under src/ outside every layer folder belong to no layer: name one for them.
    layer_dirs = set(folders.values())
    src = os.path.join(root, 'src')
    if os.path.isdir(src):
        for entry in sorted(os.listdir(src)):
            rel = os.path.normpath(os.path.join('src', entry))
            if rel in layer_dirs:
                continue
            for dirpath, _, files in os.walk(os.path.join(root, rel)):
                for name in sorted(files):
                    if name.endswith(SOURCE_SUFFIXES):
                        path = os.path.relpath(os.path.join(dirpath, name), root)
                        breaches.append(f'{path}: lies in no layer folder; add its folder to the layer '
                                        'table in CMakeLists.txt or move it into a layer folder')
            if os.path.isfile(os.path.join(root, rel)) and rel.endswith(SOURCE_SUFFIXES):
                breaches.append(f'{rel}: lies in no layer folder')

    for name in order:
        below = ', '.join(n for n in order if n in allowed[name] and n != name) or 'nothing'
        for dirpath, _, files in os.walk(os.path.join(root, folders[name])):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(dirpath, file_name)
                path = os.path.relpath(full, root)
                with open(full, encoding='utf-8', errors='replace') as f:
                    lines = f.read().splitlines()
                for number, line in enumerate(lines, 1):
                    quoted = QUOTED_INCLUDE.match(line)
                    if quoted:
                        target = quoted.group(1)
                        prefix = target.split('/', 1)[0] if '/' in target else None
                        target_layer = by_prefix.get(prefix)
                        if target_layer is None:
                            breaches.append(f'{path}:{number}: includes "{target}", which names no layer '
                                            'folder (write the path from its layer folder, e.g. "db/connection.h")')
                        elif target_layer not in allowed[name]:
                            breaches.append(f'{path}:{number}: includes "{target}" of layer {target_layer}, '
                                            f'but layer {name} may include only {name} and {below}')
                        continue
                    angle = ANGLE_INCLUDE.match(line)
                    if angle and name != WINDOW_LAYER and angle.group(1).startswith(WINDOW_HEADERS):
                        breaches.append(f'{path}:{number}: includes <{angle.group(1)}>, but only layer '
                                        f'{WINDOW_LAYER} may include GTK, GLib or WebKit headers')
    return breaches


def main(argv):
    parser = argparse.ArgumentParser(description='Check that includes respect the layers.')
    parser.add_argument('--rules', required=True)
    parser.add_argument('--root', required=True)
    parser.add_argument('--stamp')
    args = parser.parse_args(argv)
    try:
        layers = read_rules(args.rules)
        breaches = check(args.root, layers)
    except (OSError, ValueError) as error:
        print(f'layer check: {error}', file=sys.stderr)
        return 1
    if breaches:
        print('layer check: a layer includes one above it or beside it', file=sys.stderr)
        for breach in breaches:
            print('  ' + breach, file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, 'w', encoding='utf-8') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
