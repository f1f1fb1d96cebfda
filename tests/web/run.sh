#!/usr/bin/env bash
# The web page's browser test under CTest: installs the pinned test driver with npm ci into
# WORK (once per lock file), then runs page_test.mjs against the built site.
#
#   run.sh SITE SOLVINA WORK [BENCH]    (exit 77: no page, outside CI)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site=$1 solvina=$2 work=$3 bench=${4:-}

# A build without the page skips (77), except in CI, where make test builds it first.
if [ ! -f "$site/index.html" ]; then
  echo "web test: no page in $site (run make web)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
command -v npm >/dev/null || { echo "web test: npm is missing" >&2; exit 1; }

mkdir -p "$work"
# The driver only, never a browser of its own: the test uses the system's chromium.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/page_test.mjs" "$work/"
exec node "$work/page_test.mjs" --site "$site" --solvina "$solvina" --work "$work" ${bench:+--bench "$bench"}
