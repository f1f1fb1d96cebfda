#!/usr/bin/env bash
# The Debian package and the install rules: builds the .deb with cpack into a private folder,
# checks it with lintian (no errors), the metainfo with appstreamcli and the menu entry with
# desktop-file-validate, extracts it with dpkg-deb -x and runs the extracted programs, which
# must find their font configuration beside themselves; then installs with DESTDIR and another
# prefix. Skips (77) when a packaging tool is missing.
# Arguments: the build folder.
set -u
build=$(realpath "$1")
for tool in cpack lintian dpkg-deb dpkg-shlibdeps appstreamcli desktop-file-validate python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "FAIL: $build has no package configuration"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/solvina-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
app=org.solvina.TextMaker

# The rows and header of a PNG, without its time stamp: equal for equal pictures.
image_rows() { python3 "$(dirname "$0")/../support/png_rows.py" "$1" || echo "unreadable $1"; }

# ---- build and check the package ------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: cpack made no .deb"; exit 1; }
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(grep -v '^N:' "$work/lintian.log")"
grep -q '^E:' "$work/lintian.log" && fail "lintian errors: $(grep '^E:' "$work/lintian.log")"

depends=$(dpkg-deb -f "$deb" Depends)
# The font libraries are listed even when no binary of the package needs them at start-up.
for dep in fonts-comfortaa fonts-ipafont-gothic culmus fonts-kacst-one fonts-alee fonts-tlwg-loma-ttf fonts-lohit-deva fonts-noto-color-emoji libfribidi0 libc6 libqt6widgets6 zlib1g libfreetype6 libharfbuzz0b libfontconfig1; do
    [[ ",$depends," == *", $dep"* || ",$depends," == *",$dep"* ]] || fail "Depends lacks $dep: $depends"
done
twice=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | sort | uniq -d | tr '\n' ' ')
[ -z "$twice" ] || fail "Depends lists ${twice}more than once: $depends"

# ---- the extracted files ------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
for f in usr/bin/solvina usr/bin/solvina-maker usr/share/solvina/fonts.conf \
         usr/share/applications/$app.desktop usr/share/metainfo/$app.metainfo.xml \
         usr/share/man/man1/solvina.1.gz usr/share/man/man1/solvina-maker.1.gz \
         usr/share/doc/solvina/copyright usr/share/doc/solvina/changelog.gz \
         lib/systemd/system/solvina-serve.service; do
    [ -s "$root/$f" ] || fail "the package has no /$f"
done
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
    [ "$(python3 -c 'import struct,sys; print("%dx%d" % struct.unpack(">II", open(sys.argv[1],"rb").read()[16:24]))' "$icon" 2>/dev/null)" = "${size}x${size}" ] \
        || fail "the ${size}x${size} icon is missing or of another size"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" >"$work/as.log" 2>&1 || fail "appstreamcli: $(cat "$work/as.log")"
desktop-file-validate "$root/usr/share/applications/$app.desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"
[ -s "$work/desktop.log" ] && fail "desktop-file-validate: $(cat "$work/desktop.log")"

# The web service's unit: valid for systemd, naming the installed program, hardened, and not
# enabled (no maintainer script links it).
unit="$root/lib/systemd/system/solvina-serve.service"
grep -q '^ExecStart=/usr/bin/solvina serve ' "$unit" || fail "the unit does not start /usr/bin/solvina serve"
for setting in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
dpkg-deb -e "$deb" "$work/control"
ls "$work/control" | grep -q -E '^(postinst|preinst)$' && fail "the package has a maintainer script that may enable the unit"
if command -v systemd-analyze >/dev/null 2>&1; then
    sed "s|^ExecStart=/usr/bin/solvina|ExecStart=$root/usr/bin/solvina|" "$unit" >"$work/solvina-serve.service"
    systemd-analyze verify --man=no "$work/solvina-serve.service" >"$work/unit.log" 2>&1 || fail "systemd-analyze verify: $(cat "$work/unit.log")"
    # the exposure score, 0 (locked down) to 10: the unit stays at 2 or below
    systemd-analyze security --offline=yes --threshold=20 --root="$root" /lib/systemd/system/solvina-serve.service \
        >"$work/security.log" 2>&1 || fail "systemd-analyze security: $(tail -n 1 "$work/security.log")"
fi

# The extracted programs run from there; solvina draws what the built one draws.
"$root/usr/bin/solvina-maker" --version >"$work/out" 2>&1 || fail "extracted solvina-maker --version: $(cat "$work/out")"
grep -q '^solvina-maker ' "$work/out" || fail "extracted solvina-maker --version says: $(cat "$work/out")"
"$root/usr/bin/solvina" render "Solvina ソルヴィナ" -o "$work/extracted.png" 2>"$work/err" || fail "extracted solvina render: $(cat "$work/err")"
"$build/solvina" render "Solvina ソルヴィナ" -o "$work/built.png" 2>"$work/err" || fail "built solvina render: $(cat "$work/err")"
[ "$(image_rows "$work/extracted.png")" = "$(image_rows "$work/built.png")" ] || fail "the extracted solvina draws otherwise than the built one"
# The faces of the other scripts, from the packages it depends on, without fontconfig.
scripts="שלום مرحبا 안녕 สวัสดี नमस्ते 🎉"
FC_DEBUG=1024 "$root/usr/bin/solvina" render "$scripts" -o "$work/extracted-scripts.png" >"$work/fc-scripts.log" 2>&1 \
    || fail "extracted solvina render of the scripts: $(tail -n 3 "$work/fc-scripts.log")"
grep -q "Loading config file" "$work/fc-scripts.log" && fail "the extracted solvina needs fontconfig for the table's scripts"
"$build/solvina" render "$scripts" -o "$work/built-scripts.png" 2>"$work/err" || fail "built solvina render of the scripts: $(cat "$work/err")"
[ "$(image_rows "$work/extracted-scripts.png")" = "$(image_rows "$work/built-scripts.png")" ] || fail "the extracted solvina draws the scripts otherwise than the built one"
# It reads the font configuration installed beside it. The program's own faces are opened by
# file, so the configuration is loaded only for a character that no face of the table has
# (here an Armenian letter); fontconfig's own trace names the file it loads.
FC_DEBUG=1024 "$root/usr/bin/solvina" render "Solvina Ա" -o "$work/fallback.png" >"$work/fc.log" 2>&1 \
    || fail "extracted solvina render of a fallback character: $(tail -n 3 "$work/fc.log")"
grep -q "Loading config file from $root/usr/share/solvina/fonts.conf" "$work/fc.log" \
    || fail "the extracted solvina does not read its installed fonts.conf"

# ---- make install with DESTDIR and another prefix ----------------------------------------------
DESTDIR="$work/dest" cmake --install "$build" --prefix /opt/solvina >"$work/install.log" 2>&1 || fail "cmake --install: $(tail -n 5 "$work/install.log")"
prefix="$work/dest/opt/solvina"
for f in bin/solvina bin/solvina-maker share/solvina/fonts.conf share/applications/$app.desktop \
         share/icons/hicolor/48x48/apps/$app.png share/man/man1/solvina.1.gz; do
    [ -s "$prefix/$f" ] || fail "make install put no $f under the prefix"
done
"$prefix/bin/solvina" render "Solvina ソルヴィナ" -o "$work/installed.png" 2>"$work/err" || fail "installed solvina render: $(cat "$work/err")"
[ "$(image_rows "$work/installed.png")" = "$(image_rows "$work/built.png")" ] || fail "the installed solvina draws otherwise than the built one"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok: $(basename "$deb") passes lintian, installs its files and runs from where it is unpacked"
