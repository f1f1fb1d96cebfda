#!/usr/bin/env python3
"""Writes the site's service worker from its template: the build's name is a digest of the
files it keeps (so that any change to one of them is a new build) and the files are listed
relative to the site.

    make_service_worker.py TEMPLATE OUT SITE FILE...
"""
import hashlib
import os
import sys


def main():
    template, out, site, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    digest = hashlib.sha256()
    names = []
    for path in files:
        name = os.path.relpath(path, site).replace(os.sep, '/')
        names.append(name)
        digest.update(name.encode() + b'\0')
        with open(path, 'rb') as f:
            digest.update(f.read())
    with open(template, encoding='utf-8') as f:
        text = f.read()
    text = text.replace('@BUILD@', digest.hexdigest()[:16])
    text = text.replace('@FILES@', ', '.join("'./" + n + "'" for n in names))
    with open(out, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
