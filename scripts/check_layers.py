#!/usr/bin/env python3
"""Checks that the engine's layers point one way.

Each engine folder is one CMake library made by gifengine_layer(<name> ...)
in its CMakeLists.txt; a sub-folder whose CMakeLists.txt adds sources to
gifengine_<name> belongs to that layer too. The layer's allowed dependencies
are the gifengine::<layer> names in its target_link_libraries call: the CMake
files are the one place where the layering is written down, and this script
reads it from there.

The check fails when a file of a layer includes (#include "folder/...") a
folder of another layer that its library does not name, when it includes a
project folder outside the engine (the program, the tests), when the
declared dependencies form a cycle, or when a folder and one of its own
sub-folders include each other (through any chain of such includes): a
sub-folder is a room of its own even where it adds to its parent's library.

It also fails when a file opens a namespace other than its layer's own,
gifengine::<layer> (the api layer's is the public gifengine itself; the
program's frontend/ folder's is gifconv), or one nested in it: a layer
defines nothing in another layer's namespace. A foreign namespace that only
declares classes ahead (namespace gifengine::picture { class TBitmap; }) is
allowed, since it defines nothing.

Usage: check_layers.py [root]   (default: the repository holding this script)
"""

import os
import re
import sys

LAYER_RE = re.compile(r"gifengine_layer\(\s*(\w+)")
SOURCES_RE = re.compile(r"target_sources\(\s*gifengine_(\w+)")
LINK_RE = re.compile(r"target_link_libraries\(\s*gifengine_(\w+)([^)]*)\)", re.S)
DEP_RE = re.compile(r"gifengine::(\w+)")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
SKIP_DIRS = {".git", "build", "tests", "examples", "include"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
# Layers and program folders whose namespace is not gifengine::<layer>.
OWN_NAMESPACES = {"api": "gifengine"}
PROGRAM_FOLDERS = {"frontend": "gifconv"}
TOKEN_RE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                      r"^[ \t]*#[^\n]*|\bnamespace\s+([\w:]*)\s*\{|[{}]", re.S | re.M)
FORWARD_RE = re.compile(r"^\s*(?:(?:class|struct)\s+\w+\s*;\s*)*$")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def scan_layers(root):
    """Returns ({folder: layer}, {layer: set of dependencies})."""
    folders = {}
    deps = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames if not (rel == "." and d in SKIP_DIRS))
        if "CMakeLists.txt" not in filenames or rel == ".":
            continue
        text = read(os.path.join(dirpath, "CMakeLists.txt"))
        text = re.sub(r"#.*", "", text)
        rel = rel.replace(os.sep, "/")
        for name in LAYER_RE.findall(text):
            folders[rel] = name
            deps.setdefault(name, set())
        if rel not in folders:
            owners = set(SOURCES_RE.findall(text))
            if len(owners) == 1:
                folders[rel] = owners.pop()
        for name, args in LINK_RE.findall(text):
            deps.setdefault(name, set()).update(DEP_RE.findall(args))
    return folders, deps


def layer_of(path, folders):
    """The layer of a file or include path: its longest folder prefix."""
    best = None
    for folder, layer in folders.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, layer)
    return best[1] if best else None


def namespace_blocks(text):
    """Yields (full namespace name, line, body) for each namespace opened
    with a name; comments, strings and preprocessor lines are passed over."""
    stack = []  # per open brace: (full name or None, start of the body, line)
    current = ""
    for match in TOKEN_RE.finditer(text):
        token = match.group(0)
        if match.group(1) is not None or token.startswith("namespace"):
            name = match.group(1) or ""
            full = f"{current}::{name}" if current and name else (name or current)
            line = text.count("\n", 0, match.start()) + 1
            stack.append((full if name else None, match.end(), line, current))
            current = full
        elif token == "{":
            stack.append((None, match.end(), 0, current))
        elif token == "}" and stack:
            full, start, line, outer = stack.pop()
            if full is not None:
                yield full, line, text[start:match.start()]
            current = outer


def foreign_namespaces(rel, text, own):
    """Errors for the namespaces a file opens other than `own` and those
    nested in it, unless all they hold is classes declared ahead."""
    errors = []
    for full, line, body in namespace_blocks(text):
        if full == own or full.startswith(own + "::"):
            continue
        if own.startswith(full + "::"):
            continue  # an outer part of the own name: namespace gifengine { namespace codec {
        stripped = TOKEN_RE.sub(lambda m: m.group(0) if m.group(0) in "{}" else " ", body)
        if FORWARD_RE.match(stripped):
            continue
        errors.append(f"{rel}:{line}: opens namespace '{full}', not its own '{own}'")
    return errors


def find_cycle(deps):
    """Returns one cycle as a list of layers, or None."""
    state = {}
    stack = []

    def visit(layer):
        state[layer] = 1
        stack.append(layer)
        for dep in sorted(deps.get(layer, ())):
            if state.get(dep) == 1:
                return stack[stack.index(dep):] + [dep]
            if state.get(dep) is None:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        state[layer] = 2
        return None

    for layer in sorted(deps):
        if state.get(layer) is None:
            found = visit(layer)
            if found:
                return found
    return None


def check(root):
    folders, deps = scan_layers(root)
    errors = []
    if not folders:
        errors.append(f"{root}: no gifengine_layer() found")
        return errors
    for layer, wanted in sorted(deps.items()):
        for dep in sorted(wanted - set(deps)):
            errors.append(f"layer '{layer}' depends on unknown layer '{dep}'")
    cycle = find_cycle(deps)
    if cycle:
        errors.append("layers form a cycle: " + " -> ".join(cycle))
    # Top-level folders of the project that hold code: an engine file may not
    # include a non-engine one (the program, the tests).
    project_dirs = {
        d for d in os.listdir(root)
        if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")
    }
    nested = {}  # folder -> folders above or below it that it includes
    for folder, layer in sorted(folders.items()):
        folder_path = os.path.join(root, folder)
        for name in sorted(os.listdir(folder_path)):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = f"{folder}/{name}"
            if layer_of(rel, folders) != layer:
                continue  # a sub-folder's file is checked with its own layer
            text = read(os.path.join(folder_path, name))
            errors.extend(foreign_namespaces(rel, text, OWN_NAMESPACES.get(layer, f"gifengine::{layer}")))
            for match in INCLUDE_RE.finditer(text):
                target = match.group(1)
                top = target.split("/", 1)[0]
                if "/" not in target or top not in project_dirs:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                target_dir = os.path.dirname(target)
                if target_dir != folder and (target_dir.startswith(folder + "/")
                                             or folder.startswith(target_dir + "/")):
                    nested.setdefault(folder, set()).add(target_dir)
                target_layer = layer_of(target, folders)
                if target_layer is None:
                    errors.append(f'{rel}:{line}: includes "{target}", which is outside the engine')
                elif target_layer != layer and target_layer not in deps.get(layer, ()):
                    errors.append(
                        f'{rel}:{line}: includes "{target}" but layer \'{layer}\' does not depend '
                        f"on layer '{target_layer}'")
    for folder, own in sorted(PROGRAM_FOLDERS.items()):
        folder_path = os.path.join(root, folder)
        if not os.path.isdir(folder_path):
            continue
        for name in sorted(os.listdir(folder_path)):
            if name.endswith(SOURCE_SUFFIXES):
                errors.extend(foreign_namespaces(f"{folder}/{name}",
                                                 read(os.path.join(folder_path, name)), own))
    cycle = find_cycle(nested)
    if cycle:
        errors.append("folders form a cycle: " + " -> ".join(cycle))
    return errors


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    errors = check(root)
    for error in errors:
        print(error)
    if errors:
        print(f"check_layers: {len(errors)} problem(s)")
        return 1
    folders, deps = scan_layers(root)
    print(f"check_layers: {len(deps)} layers, {len(folders)} folders, includes point one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
