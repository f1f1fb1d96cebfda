#!/usr/bin/env python3
"""The direction of the layers, checked on every #include under SRC.

    check_layers.py LAYERS SRC

LAYERS is the file that CMake writes from cmake/CoreSources.cmake, where the layers are stated:
a line "layer FOLDER..." per layer, lowest first (the folders of one layer are siblings), and a
line "window NAME" per window file (NAME.h and NAME.cpp) or window folder. A file may include
its own folder and the folders of the layers below its own, never a sibling folder or one above.
The toolkit (Qt) is included only by the window files. Prints one line per include that breaks
a rule and exits 1 when there is one.
"""
import pathlib
import re
import sys

PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
TOOLKIT_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*|qt[^>]*)>")


def read_layers(path: pathlib.Path):
    """The rank of each folder and the window files and folders, from the layer file."""
    rank, windows = {}, []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "layer" and len(words) > 1:
            level = max(rank.values(), default=-1) + 1
            rank.update((folder, level) for folder in words[1:])
        elif words[0] == "window" and len(words) == 2:
            windows.append(words[1])
        else:
            raise SystemExit(f"{path}:{number}: not a layer or window line: {line}")
    if not rank:
        raise SystemExit(f"{path}: no layers")
    return rank, windows


def is_window_file(rel: str, windows) -> bool:
    stem = rel.rsplit(".", 1)[0]
    return any(stem == w or rel.startswith(w + "/") for w in windows)


def problems(src: pathlib.Path, rank, windows):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        layer = rel.split("/", 1)[0]
        if layer not in rank:
            yield f"{rel}: a folder the layer order does not know"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if m := PROJECT_INCLUDE.match(line):
                target = m.group(1)
                if target not in rank:
                    yield f"{rel}:{number}: includes {target}/, a folder the layer order does not know"
                elif target != layer and rank[target] > rank[layer]:
                    yield f"{rel}:{number}: {layer} includes {target}/ above it: {line.strip()}"
                elif target != layer and rank[target] == rank[layer]:
                    yield f"{rel}:{number}: {layer} includes {target}/ beside it in its layer: {line.strip()}"
            elif TOOLKIT_INCLUDE.match(line) and not is_window_file(rel, windows):
                yield f"{rel}:{number}: the toolkit outside the window files: {line.strip()}"


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    rank, windows = read_layers(pathlib.Path(sys.argv[1]))
    src = pathlib.Path(sys.argv[2])
    found = list(problems(src, rank, windows))
    for p in found:
        print(p)
    print(f"{len(found)} include(s) against the layer order under {src}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
