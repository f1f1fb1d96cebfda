"""Writes the script text a page opened from a file loads where it may not fetch: OUT holds
the WebAssembly module and the first font file (the display face) as base64; every other font
file goes into a script of its own beside OUT, offline-NAME.js, which the page loads only when
a text needs that face, as it fetches the file from a server.

    make_offline.py OUT MODULE FONT...
"""
import base64
import json
import os
import sys


def text(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def write(out, comment, body):
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(comment)
        f.write(body)
    os.replace(tmp, out)


def main(out, module, display, *others):
    assets = {"wasm": text(module), "fonts": [text(display)]}
    write(out, "// The module and the display face of this page as text, for a page opened from a file.\n",
          "window.solvinaOfflineAssets = " + json.dumps(assets) + ";\n")
    folder = os.path.dirname(out)
    for font in others:
        name = os.path.basename(font)
        write(os.path.join(folder, "offline-" + name + ".js"),
              "// A face of this page as text, for a page opened from a file.\n",
              "(window.solvinaOfflineFaces = window.solvinaOfflineFaces || {})[" + json.dumps(name) + "] = " +
              json.dumps(text(font)) + ";\n")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
