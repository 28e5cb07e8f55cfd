# SPDX-License-Identifier: Apache-2.0
"""Checks the folder include graph against the layer table of ARCHITECTURE.md.

    layer_check.py <source folder>          check; exit 1 on an include the table does not allow
    layer_check.py --graph <source folder>  also print the graph: folder -> folders it includes from

Every C++ file below a folder of the table belongs to the deepest such folder
(platform/zidozi/ belongs to platform/ unless a row names it). A quoted
include is resolved by file name against the project's own headers, the way
the libraries find them; headers the build generates, and Qt's, are not
folders of the table. An include from a folder the row of the including
folder does not list is an upward (or sideways) include and fails the check.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Folders the table's rows may name besides its own rows.
SUBFOLDERS = ("platform/zidozi",)


def parse_table(architecture):
    """{folder: set of folders it may use} from the table; "everything below"
    is every folder of an earlier row."""
    rows = re.findall(r"^\| `([a-z/]+)/` \| (.*?) \|$", architecture, re.M)
    if not rows:
        raise ValueError("ARCHITECTURE.md has no layer table")
    folders = [folder for folder, _ in rows]
    known = folders + list(SUBFOLDERS)
    table = {}
    for index, (folder, text) in enumerate(rows):
        if "everything below" in text:
            table[folder] = set(folders[:index]) | set(SUBFOLDERS)
            continue
        # Only the part before a dash or parenthesis lists what is allowed
        # ("services, content — never bridge", "bridge (its generator ...)").
        allowed_text = re.split(r"\s[—(]", text)[0]
        allowed = set()
        for word in re.split(r"[,\s]+", allowed_text):
            word = word.strip().rstrip("/")
            if word in known:
                allowed.add(word)
            elif any(k.startswith(word + "/") for k in known):
                # "content" allows each of content's folders.
                allowed.update(k for k in known if k.startswith(word + "/"))
        table[folder] = allowed
    return table


def folder_of(path, folders):
    """The deepest table folder (or named subfolder) holding path, or None."""
    best = None
    for folder in folders:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(root, folders):
    for folder in sorted({f.split("/")[0] for f in folders}):
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root)


def include_graph(root, table):
    """{folder: {included folder: [(file, header)]}} over the table's folders."""
    folders = list(table) + list(SUBFOLDERS)
    files = list(source_files(root, folders))
    headers = {}
    for path in files:
        if path.endswith(".h") and folder_of(path, folders):
            headers.setdefault(os.path.basename(path), []).append(path)
    graph = {}
    for path in files:
        own = folder_of(path, folders)
        if own is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            candidates = headers.get(os.path.basename(header), [])
            # A header of the file's own folder wins, as the compiler finds it first.
            if any(folder_of(c, folders) == own for c in candidates):
                continue
            for candidate in candidates:
                target = folder_of(candidate, folders)
                graph.setdefault(own, {}).setdefault(target, []).append((path, header))
    return graph


def row_of(folder, table):
    """The table row that governs folder (platform/zidozi by platform/)."""
    if folder in table:
        return folder
    return folder.split("/")[0] if folder.split("/")[0] in table else folder.rsplit("/", 1)[0]


def main(argv):
    show = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    root = args[0]
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
        table = parse_table(f.read())
    graph = include_graph(root, table)
    failures = []
    for folder in sorted(graph):
        targets = graph[folder]
        if show:
            print("%s/ -> %s" % (folder, ", ".join(t + "/" for t in sorted(targets)) or "-"))
        allowed = table[row_of(folder, table)]
        for target in sorted(targets):
            # A named subfolder is part of its parent folder's permission.
            permitted = target in allowed or target.split("/")[0] in allowed or row_of(target, table) == row_of(folder, table)
            if target == folder or permitted:
                continue
            for path, header in targets[target]:
                failures.append('%s: includes "%s" from %s/, which %s/ may not use (ARCHITECTURE.md)'
                                % (path, header, target, row_of(folder, table)))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("layers: %d folders, every include goes to a folder its row allows" % len(graph))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
