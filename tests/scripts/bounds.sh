#!/usr/bin/env bash
# The command-line tool under inputs that never end or never stop growing: each run must end
# within a time bound and within a memory cap, with the error it owes. Arguments: the solvina
# binary, the build folder. Exit 77 skips (a tool that is missing).
set -u
SOLVINA="$1"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is needed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
make_work bounds

# A sanitizer build reserves terabytes of shadow address space and has an allocator of its
# own, so there no address-space cap is set and no resident figure is checked.
sanitized=$(ldd "$SOLVINA" 2>/dev/null | grep -c 'lib[a-z]*san\.so')

# ---- inputs that cannot be read in place and never end -------------------------------------
# Reading stops after eight bytes that are not the PNG signature, so /dev/zero and random
# bytes are refused at once; a signature followed by an endless stream stops at the bitmap
# storage limit (2 GiB) with "File too large", held once: under a 6 GB cap it cannot double.
python3 - "$SOLVINA" "$WORK" "$sanitized" <<'PY' || fail "an endless input"
import os, resource, subprocess, sys, threading, time
solvina, work, sanitized = sys.argv[1], sys.argv[2], sys.argv[3] != "0"
SIGNATURE = b"\x89PNG\r\n\x1a\n"
bad = []

def run(args, feed=None, cap_mb=300, seconds=60):
    """Runs solvina ARGS with standard input from FEED: a function given a pipe's write end,
    a file name, or None for /dev/null; returns (status, stderr, seconds, peak resident KiB)."""
    def limits():
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (cap_mb << 20, cap_mb << 20))
    stdin = subprocess.DEVNULL
    if isinstance(feed, str):
        stdin = open(feed, "rb")
        feed = None
    elif feed is not None:
        r, w = os.pipe()
        stdin = r
    start = time.monotonic()
    p = subprocess.Popen([solvina] + args, stdin=stdin, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, preexec_fn=limits)
    if feed is not None:
        os.close(r)
        writer = threading.Thread(target=feed, args=(w,), daemon=True)
        writer.start()
    timer = threading.Timer(seconds, p.kill)
    timer.start()
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, err, time.monotonic() - start, usage.ru_maxrss

def endless(prefix, block):
    """A writer that sends PREFIX, then BLOCK() again and again until the reader goes."""
    def feed(w):
        try:
            os.write(w, prefix)
            while True:
                os.write(w, block())
        except OSError:
            pass
        finally:
            os.close(w)
    return feed

zeros = bytes(1 << 20)
cases = [
    ("info of /dev/zero", ["info", "/dev/zero"], None, "Not PNG Format"),
    ("recode of /dev/zero", ["recode", "/dev/zero", work + "/zero.png"], None, "Not PNG Format"),
    ("info of - from /dev/zero", ["info", "-"], "/dev/zero", "Not PNG Format"),
    ("info of a pipe of zeros", ["info", "/dev/stdin"], endless(b"", lambda: zeros), "Not PNG Format"),
    ("info of a pipe of random bytes", ["info", "-"], endless(b"", lambda: os.urandom(1 << 16)), "Not PNG Format"),
    ("recode of a pipe of random bytes", ["recode", "-", work + "/random.png"],
     endless(b"", lambda: os.urandom(1 << 16)), "Not PNG Format"),
]
for what, args, feed, want in cases:
    status, err, seconds, peak = run(args, feed)
    if status != 1 or want not in err or err.count("\n") != 1:
        bad.append("%s: exit %d, %r" % (what, status, err))
    if not sanitized and peak > 50 * 1024:
        bad.append("%s: peak resident memory %d KiB" % (what, peak))
    print("%s: %.2f s, %d KiB" % (what, seconds, peak))
if not sanitized:
    # The 2 GiB bound itself: too much to copy about under a sanitizer's allocator.
    for args in (["info", "-"], ["recode", "-", work + "/endless.png"]):
        status, err, seconds, peak = run(args, endless(SIGNATURE, lambda: zeros), cap_mb=6000)
        want = 'Cannot read file "-". File too large.'
        if status != 1 or want not in err or err.count("\n") != 1:
            bad.append("%s of a signature and endless zeros: exit %d, %r" % (args[0], status, err))
        if peak > (2048 + 200) * 1024:
            bad.append("%s of a signature and endless zeros: peak resident memory %d KiB" % (args[0], peak))
        print("%s of a signature and endless zeros: %.2f s, %d KiB" % (args[0], seconds, peak))
if os.path.exists(work + "/zero.png") or os.path.exists(work + "/random.png"):
    bad.append("a refused input left a file")
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY

# ---- chunk walks that never reach IEND ---------------------------------------------------------
# info keeps an entry per chunk: zeros after a valid IHDR (a sparse file) end the walk at the
# first type that is not four letters (the file has no image data, so info then refuses it as
# a file that yields no image), and a flood of a million empty chunks keeps the first 100,000
# and counts the rest. Either way memory stays small and the answer comes at once.
# The files are made by a process of their own, so that the one that runs the tool stays
# small: a child's peak resident memory starts from its parent's at the fork.
python3 - "$WORK" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0))
with open(work + "/sparse.png", "wb") as f:
    f.write(head)
    f.truncate(8 << 20)
idat = chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes(64) for _ in range(16))))
with open(work + "/flood.png", "wb") as f:
    f.write(head + chunk(b"tEXt", b"") * 1_000_000 + idat + chunk(b"IEND", b""))
PY
python3 - "$SOLVINA" "$WORK" "$sanitized" <<'PY' || fail "a chunk flood"
import json, resource, subprocess, sys, time
solvina, work, sanitized = sys.argv[1], sys.argv[2], sys.argv[3] != "0"
flood = 1_000_000
def limits():
    if not sanitized:
        resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))
bad = []
reports = []
for name, refused, listed, unlisted in (("sparse.png", True, 0, 0),
                                        ("flood.png", False, 100_000, flood + 3 - 100_000)):
    for json_report in (True, False):
        what = "info %s%s" % ("--json " if json_report else "", name)
        report = "%s/report-%d-%s.txt" % (work, json_report, name)
        start = time.monotonic()
        with open(report, "wb") as out:
            p = subprocess.Popen([solvina, "info"] + (["--json"] if json_report else []) + [work + "/" + name],
                                 stdout=out, stderr=subprocess.PIPE, preexec_fn=limits)
            try:
                _, err = p.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                _, err = p.communicate()
        seconds = time.monotonic() - start
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # the largest child so far
        print("%s: %.2f s, %d KiB" % (what, seconds, peak))
        if refused:
            if p.returncode != 1 or b"Read Image (PNG): Read Error." not in err:
                bad.append("%s: exit %d, %r, wanted the read error" % (what, p.returncode, err))
        elif p.returncode != 0:
            bad.append("%s: exit %d, %r" % (what, p.returncode, err))
        if not sanitized and peak > 40 * 1024:
            bad.append("%s: peak resident memory %d KiB" % (what, peak))
        if not refused:
            reports.append((what, report, json_report, listed, unlisted))
for what, report, json_report, listed, unlisted in reports:
    if json_report:
        r = json.load(open(report))
        got = (r["problem"], len(r["chunks"]), r.get("unlistedChunks"))
        if got != (None, listed, unlisted):
            bad.append("%s: problem, listed, unlisted %r, wanted %r" % (what, got, (None, listed, unlisted)))
    else:
        text = open(report).read()
        if "chunks       %d\n" % (listed + unlisted) not in text:
            bad.append("%s: the count of chunks is not %d" % (what, listed + unlisted))
        if unlisted and "(%d more chunks not listed)" % unlisted not in text:
            bad.append("%s: the unlisted chunks are not counted" % what)
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY

# ---- batch where only a few threads may start ------------------------------------------------
# A process limit (RLIMIT_NPROC counts threads) that leaves room for two more: of eight
# workers, the calling thread and two others run, with one warning, and every line is still
# made. Root ignores the limit, so as root the run is the user nobody's.
chmod 755 "$WORK"
mkdir -m 777 "$WORK/few"
for i in $(seq 1 12); do echo "line $i"; done >"$WORK/few.txt"
python3 - "$SOLVINA" "$WORK" <<'PY' || fail "batch under a thread limit"
import os, resource, subprocess, sys
solvina, work = sys.argv[1], sys.argv[2]
uid = 65534 if os.getuid() == 0 else os.getuid()
def tasks_of(user):
    n = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for line in open("/proc/%s/status" % pid):
                if line.startswith("Uid:"):
                    n += int(line.split()[1]) == user and int(open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[17])
                    break
        except (OSError, ValueError, IndexError):
            pass
    return n
limit = tasks_of(uid) + 3  # this process and two more threads
def limited():
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(65534)
    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
    if os.getuid() == 0:
        os.setuid(65534)
p = subprocess.run([solvina, "batch", work + "/few.txt", "-d", work + "/few", "-j", "8"],
                   preexec_fn=limited, capture_output=True, text=True, timeout=120)
bad = []
lines = p.stderr.splitlines()
if p.returncode != 0 or len(lines) != 1 or "of 8 workers started" not in p.stderr:
    bad.append("exit %d, %r" % (p.returncode, p.stderr))
made = sorted(os.listdir(work + "/few"))
if made != ["%04d.png" % i for i in range(1, 13)]:
    bad.append("made %s" % made)
print("batch -j 8 under a limit of %d tasks: exit %d, %s" % (limit, p.returncode, p.stderr.strip()))
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY

# ---- batch under an address-space cap --------------------------------------------------------
# 400 MB leave room for a few of 32 workers (each thread's stack and heap arena take address
# space), and then not always for a rendering or for the font libraries. Whatever the share,
# nothing aborts: each line is made or named in one failure line, at most one warning says
# how many workers started, and the exit status is 0 or 1.
if [ "$sanitized" -eq 0 ]; then
    for i in $(seq 1 100); do echo "line $i"; done >"$WORK/capped.txt"
    python3 - "$SOLVINA" "$WORK" <<'PY' || fail "batch under an address-space cap"
import os, re, resource, subprocess, sys
solvina, work = sys.argv[1], sys.argv[2]
def capped(): resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
bad = []
for run in range(3):
    folder = "%s/capped-%d" % (work, run)
    p = subprocess.run([solvina, "batch", work + "/capped.txt", "-d", folder, "-j", "32"],
                       preexec_fn=capped, capture_output=True, text=True, timeout=120)
    made = {int(n[:4]) for n in os.listdir(folder)} if os.path.isdir(folder) else set()
    failed = {int(n) for n in re.findall(r"^solvina batch: line (\d+): ", p.stderr, re.M)}
    other = [l for l in p.stderr.splitlines() if not re.match(r"solvina batch: line \d+: ", l)]
    print("run %d: exit %d, %d made, %d failed, %s" % (run, p.returncode, len(made), len(failed), other))
    if p.returncode not in (0, 1):
        bad.append("run %d: exit %d, %r" % (run, p.returncode, p.stderr[-300:]))
    if made | failed != set(range(1, 101)) or made & failed:
        bad.append("run %d: lines neither made nor reported: %s" % (run, sorted(set(range(1, 101)) - made - failed)[:10]))
    if len(other) > 1 or (other and "workers started" not in other[0]):
        bad.append("run %d: other lines on stderr: %r" % (run, other))
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY
fi

finish bounds
