#!/usr/bin/env python3
"""The direction of the layers, checked on every #include under SRC (default: the tree's src/).

platform -> imaging -> png -> app -> programs (cli, maker, web): a file may include its own
folder and the folders below its layer, never one above it, and a program never includes
another program. The toolkit (Qt) is included only by the window files. Prints one line per
include that breaks a rule and exits 1 when there is one.
"""
import pathlib
import re
import sys

RANK = {"platform": 0, "imaging": 1, "png": 2, "app": 3, "cli": 4, "maker": 4, "web": 4}
PROGRAM = 4
# The window files: the Qt side of the app layer (the window library's sources) and the
# window program.
WINDOW_FILE = re.compile(r"^(app/Unit[0-9]+|app/Startup|app/QtDialogs|maker/[^/]+)\.(h|cpp)$")
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
TOOLKIT_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*|qt[^>]*)>")


def problems(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        layer = rel.split("/", 1)[0]
        if layer not in RANK:
            yield f"{rel}: a folder the layer order does not know"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if m := PROJECT_INCLUDE.match(line):
                target = m.group(1)
                if target not in RANK:
                    yield f"{rel}:{number}: includes {target}/, a folder the layer order does not know"
                elif target != layer and (RANK[target] > RANK[layer] or RANK[target] == PROGRAM):
                    yield f"{rel}:{number}: {layer} includes {target}/ above it: {line.strip()}"
            elif TOOLKIT_INCLUDE.match(line) and not WINDOW_FILE.match(rel):
                yield f"{rel}:{number}: the toolkit outside the window files: {line.strip()}"


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    found = list(problems(src))
    for p in found:
        print(p)
    print(f"{len(found)} include(s) against the layer order under {src}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
