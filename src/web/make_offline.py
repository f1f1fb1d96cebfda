"""Writes offline.js: the WebAssembly module and the font files as base64 script text, which a
page opened from a file can load with a script tag where it may not fetch them.

    make_offline.py OUT MODULE FONT...
"""
import base64
import json
import os
import sys


def main(out, module, *fonts):
    def text(path):
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")

    assets = {"wasm": text(module), "fonts": [text(f) for f in fonts]}
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("// The module and fonts of this page as text, for a page opened from a file.\n")
        f.write("window.solvinaOfflineAssets = ")
        json.dump(assets, f)
        f.write(";\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
