#!/usr/bin/env python3
"""The performance figures, regenerated: each the median of several runs, with its range.

Runs every benchmark program of the build (BUILD/bench/bench_*) RUNS times, pinned to one core,
then bench/process.sh, then the web page's browser test when the page is built; the runs are
interleaved (run 1 of every program, then run 2 of every program, ...), so that the contenders,
which take turns inside each program, take turns across the runs too. Every ratio is taken
inside one run and then summarised as its median and its range (min-max) over the runs. Writes
docs/performance.md (every table) and the headline table in the README between the markers
`<!-- bench-report:begin -->` and `<!-- bench-report:end -->`.

The raw results stay in WORK (BUILD/bench-report): meta.json and run-N/ folders holding one
Google Benchmark JSON file per program (bench_png_decode.json, ...), one JSON file per
script of SCRIPTS (process.json) and web.json. `--from-json WORK` writes the report from such a folder without running anything.

Each table below maps its rows to benchmark names by pattern; a row or column that no run
holds is left out with a note, so a new benchmark is one line in a table here.
"""

import argparse
import glob
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import textwrap
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The benchmark scripts each run takes after the programs: bench/NAME.sh BUILD_DIR, which writes
# its figures as one JSON object into the file BENCH_JSON names (run-N/NAME.json).
SCRIPTS = ["process"]
BEGIN, END = "<!-- bench-report:begin -->", "<!-- bench-report:end -->"
DASH = "\u2014"


# ---- reading one run ------------------------------------------------------------------------

def bench_name(entry):
    """A benchmark's name without the suffixes Google Benchmark adds for its settings."""
    name = entry.get("run_name") or entry.get("name", "")
    return re.sub(r"/(iterations|min_time|repeats|threads):[^/]*|/(real_time|manual_time)", "", name)


def load_run(folder):
    run = {"programs": {}, "scripts": {}}
    for path in sorted(glob.glob(os.path.join(folder, "bench_*.json"))):
        program = os.path.basename(path)[len("bench_"):-len(".json")]
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        entries = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
                continue
            entries[bench_name(b)] = b
        run["programs"][program] = entries
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        name = os.path.basename(path)[:-len(".json")]
        if not name.startswith("bench_"):
            with open(path, encoding="utf-8") as f:
                run["scripts"][name] = json.load(f)
    return run


def load_runs(work):
    folders = sorted(glob.glob(os.path.join(work, "run-*")), key=lambda p: int(p.rsplit("-", 1)[1]))
    if not folders:
        sys.exit(f"bench-report: no run-N folders in {work}")
    meta = {}
    if os.path.exists(os.path.join(work, "meta.json")):
        with open(os.path.join(work, "meta.json"), encoding="utf-8") as f:
            meta = json.load(f)
    return meta, [load_run(f) for f in folders]


def find(run, program, pattern):
    """The one benchmark of a program whose name matches the pattern (whole name), or None."""
    for name, entry in run["programs"].get(program, {}).items():
        if re.fullmatch(pattern, name):
            return entry
    return None


def ms(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


# Figures: functions of one run giving a number, a (number, note) pair, or None when the run
# lacks it.

def counter(program, pattern, key):
    def get(run):
        e = find(run, program, pattern)
        return e.get(key) if e else None
    return get


def quotient(program, pattern, top, bottom):
    def get(run):
        e = find(run, program, pattern)
        if not e or top not in e or not e.get(bottom):
            return None
        return e[top] / e[bottom]
    return get


def fastest(program, pattern, ours, peers):
    """Ours over the fastest peer's time, with the peer's name."""
    def get(run):
        e = find(run, program, pattern)
        times = {p: e[p + "_ms"] for p in peers if e and e.get(p + "_ms")} if e else {}
        if not times or ours not in e:
            return None
        peer = min(times, key=times.get)
        return e[ours] / times[peer], peer
    return get


def real_time(program, pattern):
    def get(run):
        e = find(run, program, pattern)
        return ms(e) if e else None
    return get


def script_figure(name, expression):
    """A figure of a script's JSON (run-N/NAME.json): a function of its object."""
    def get(run):
        figures = run["scripts"].get(name)
        if not figures:
            return None
        try:
            return expression(figures)
        except (KeyError, TypeError, ZeroDivisionError):
            return None
    return get


def process(expression):
    return script_figure("process", expression)


def web(expression):
    return script_figure("web", expression)


def files_label(program, pattern):
    """ "162 files" from the benchmark's label "162 file(s)", for the row's name."""
    def get(run):
        e = find(run, program, pattern)
        m = re.match(r"(\d+) file", e.get("label", "")) if e else None
        return f"{int(m.group(1))} files" if m else None
    return get


# ---- the tables ---------------------------------------------------------------------------------
# A table: its columns (heading, format, figure maker taking the row's key) and its rows (name,
# key). A row's name may hold {files}, the file count from the benchmark's label. Formats: the
# digits after the point.

DECODE_PEERS = ["libpng", "spng", "stb_image", "lodepng"]
DECODE_ROWS = [
    ("the PNG suite, {files}", "suite"),
    ("real-world set, {files}", "realworld"),
    ("its files under 16 K pixels, {files}", "realworld_small"),
    ("second real-world set, kept out of the tuning, {files}", "realworld2"),
    ("4096 × 4096 RGBA", "rgba4096"),
    ("2048 × 2048 RGB", "rgb2048"),
    ("4096 × 1024 text, our encoder", "text4096x1024"),
    ("4096 × 1024 text, filtered as libpng writes it", "text4096x1024_libpng"),
    ("1600 × 90 banner, our encoder", "banner1600x90"),
]
DECODE_COLUMNS = [("ours", 2, lambda k: counter("png_decode", k, "ours/inflate")),
                  ("ours, streaming loop", 2, lambda k: counter("png_decode", k, "ours_loop/inflate")),
                  ("ours, plain kernels", 2, lambda k: counter("png_decode", k, "ours_plain/inflate")),
                  ("libpng", 2, lambda k: counter("png_decode", k, "libpng/inflate")),
                  ("libspng", 2, lambda k: counter("png_decode", k, "spng/inflate")),
                  ("stb_image", 2, lambda k: counter("png_decode", k, "stb_image/inflate")),
                  ("lodepng", 2, lambda k: counter("png_decode", k, "lodepng/inflate")),
                  ("fresh memory", 2, lambda k: counter("png_decode", k, "inflate_fresh/inflate")),
                  ("ours / fastest peer", 2, lambda k: fastest("png_decode", k, "ours_ms", DECODE_PEERS))]

ENCODE_ROWS = [("1600 × 90 banner", "banner"), ("2048 × 2048 smooth", "smooth"), ("4096 × 4096 noise", "noisy")]
ENCODE_COLUMNS = [("ours", 2, lambda k: counter("png_encode", k, "ours/deflate")),
                  ("encoder", 2, lambda k: counter("png_encode", k, "ours_encoder/deflate")),
                  ("encoder, plain kernels", 2, lambda k: counter("png_encode", k, "ours_encoder_plain/deflate")),
                  ("libpng", 2, lambda k: counter("png_encode", k, "libpng/deflate")),
                  ("libspng", 2, lambda k: counter("png_encode", k, "spng/deflate")),
                  ("lodepng", 1, lambda k: counter("png_encode", k, "lodepng/deflate")),
                  ("ours / libpng", 2, lambda k: quotient("png_encode", k, "ours_ms", "libpng_ms")),
                  ("size / libpng's", 2, lambda k: counter("png_encode", k, "ours_size/libpng"))]
ADAPTIVE_COLUMNS = [("time / libpng's adaptive", 2,
                     lambda k: quotient("png_encode", k, "ours_adaptive_ms", "libpng_adaptive_ms")),
                    ("size / libpng's adaptive", 2, lambda k: counter("png_encode", k, "ours_adaptive_size/libpng"))]

# Kernels: the row's key is (benchmark family, path group).
IMAGING_ROWS = [("`Fill`", ("BM_WholePicture", "Fill")),
                ("`BlendToMMX`", ("BM_WholePicture", "BlendToMMX")),
                ("`BlendTo` (portable twin)", ("BM_WholePicture", "BlendTo")),
                ("`Rotate` by 180", ("BM_WholePicture", "Rotate")),
                ("`StretchCopyMMX` to a third", ("BM_Squash", "StretchCopyMMX")),
                ("`StretchCopy` to a third", ("BM_Squash", "StretchCopy"))]
IMAGING_COLUMNS = [
    ("fast / memcpy, 4096 × 4096", 2, lambda k: counter("imaging", k[0] + "/4096/4096", k[1] + "_fast_rate")),
    ("fast / memcpy, 1600 × 90", 2, lambda k: counter("imaging", k[0] + "/1600/90", k[1] + "_fast_rate")),
    ("fast / reference, 4096 × 4096", 1,
     lambda k: quotient("imaging", k[0] + "/4096/4096", k[1] + "_reference_ms", k[1] + "_fast_ms")),
    ("fast / reference, 1600 × 90", 1, lambda k: quotient("imaging", k[0] + "/1600/90", k[1] + "_reference_ms", k[1] + "_fast_ms")),
]

COMPOSITION_ROWS = [("the composition of the 20-character string at 48 pt", "BM_ComposeTextImage/1"),
                    ("the same with the portable kernels", "BM_ComposeTextImage/0"),
                    ("the preview's update (composition and the picture over white)", "BM_PreviewUpdate"),
                    ("the composition and the PNG save into memory", "BM_ComposeAndSavePng/0"),
                    ("the composition and the save to a file (atomic replace)", "BM_ComposeAndSavePng/1")]
COMPOSITION_COLUMNS = [("ms", 2, lambda k: real_time("composition", k))]


def per_image(p, ms_key):
    return p[ms_key] / p["batch_lines"]


PROCESS_ROWS = [
    ("render on a tmpfs: `convert` / `solvina render`", process(lambda p: p["render_tmpfs_convert_ms"] / p["render_tmpfs_solvina_ms"]), 2),
    ("render on the disk, with our durable save: `convert` / `solvina render`",
     process(lambda p: p["render_disk_convert_ms"] / p["render_disk_solvina_ms"]), 2),
    ("info: `solvina info` / `pngcheck`", process(lambda p: p["info_solvina_ms"] / p["info_pngcheck_ms"]), 2),
    ("`batch -j 1`: images/s", process(lambda p: p["batch_lines"] * 1000 / p["batch_j1_ms"]), 0),
    ("`batch -j 1`: `convert`'s time per image / ours", process(lambda p: p["render_disk_convert_ms"] / per_image(p, "batch_j1_ms")), 2),
    ("`batch -j {cores}`: images/s", process(lambda p: p["batch_lines"] * 1000 / p["batch_jn_ms"]), 0),
    ("`batch -j {cores}`: × one worker", process(lambda p: p["batch_j1_ms"] / p["batch_jn_ms"]), 1),
    ("`batch -j {cores}`: `convert`'s time per image / ours", process(lambda p: p["render_disk_convert_ms"] / per_image(p, "batch_jn_ms")), 0),
    # Into the tmpfs folder, where no fsync is paid: the batch's own work.
    ("`batch -j 1` into a tmpfs: images/s", process(lambda p: p["batch_lines"] * 1000 / p["batch_j1_tmpfs_ms"]), 0),
    ("`batch -j {cores}` into a tmpfs: images/s", process(lambda p: p["batch_lines"] * 1000 / p["batch_jn_tmpfs_ms"]), 0),
    ("`batch -j {cores}` into a tmpfs: × one worker", process(lambda p: p["batch_j1_tmpfs_ms"] / p["batch_jn_tmpfs_ms"]), 1),
]

WEB_ROWS = [
    ("typing a character to the updated preview, 20 characters at 48 pt (ms)", web(lambda w: w["typingToPreviewMs"]), 1),
    ("the composition and the picture over white in it, × the same work natively (`BM_PreviewUpdate`)",
     web(lambda w: w["previewWorkMs"] / w["desktopPreviewWorkMs"]), 1),
    ("typing a character to the updated preview, 300 characters at 48 pt: median (ms)", web(lambda w: w["typing300ToPreviewMs"]), 1),
    ("the same, 300 characters at 48 pt: 95th percentile (ms)", web(lambda w: w["typing300ToPreviewP95Ms"]), 1),
    ("the composition and the picture over white at 300 characters, in the worker (ms)",
     web(lambda w: w["preview300WorkMs"]), 1),
    ("start-up: from opening the page to a module ready to compose, × a whole `solvina render` of the empty text",
     web(lambda w: w["webStartupMs"] / w["desktopStartupMs"]), 0),
    ("start-up from a warm cache (the service worker's), to the page's module and the worker's ready (ms)",
     web(lambda w: w["webWarmStartupMs"]), 0),
    ("the module (`solvina.wasm`), × the stripped `solvina` plus the shared zlib, FreeType and HarfBuzz",
     web(lambda w: w["moduleBytes"] / (w["desktopBinaryBytes"] + w["desktopLibraryBytes"])), 2),
    ("the module's size (MB)", web(lambda w: w["moduleBytes"] / 1e6), 2),
    ("the SIMD module's size (MB)", web(lambda w: w["simdModuleBytes"] / 1e6), 2),
]

def figure_of(rows, label):
    """The figure of the row of a full table that has this label."""
    return next(figure for name, figure, _ in rows if name == label)


# The README's one short table: the headline figures.
HEADLINE_ROWS = [
    ("decode 4096 × 4096 RGBA, × zlib's `inflate`", counter("png_decode", "rgba4096", "ours/inflate"), 2),
    ("decode 2048 × 2048 RGB, × `inflate`", counter("png_decode", "rgb2048", "ours/inflate"), 2),
    ("decode the real-world set, × `inflate`", counter("png_decode", "realworld", "ours/inflate"), 2),
    ("decode the real-world set: ours / stb_image", quotient("png_decode", "realworld", "ours_ms", "stb_image_ms"), 2),
    ("encode the 1600 × 90 banner, × zlib's `deflate`", counter("png_encode", "banner", "ours/deflate"), 2),
    ("encode 4096 × 4096 noise, × `deflate`", counter("png_encode", "noisy", "ours/deflate"), 2),
    ("render on a tmpfs: `convert` / `solvina render`", figure_of(PROCESS_ROWS, "render on a tmpfs: `convert` / `solvina render`"), 2),
    ("`batch -j 1` of 1,000 lines: images/s", figure_of(PROCESS_ROWS, "`batch -j 1`: images/s"), 0),
    ("`batch -j {cores}`: images/s", figure_of(PROCESS_ROWS, "`batch -j {cores}`: images/s"), 0),
    ("`batch -j 1` into a tmpfs: images/s", figure_of(PROCESS_ROWS, "`batch -j 1` into a tmpfs: images/s"), 0),
    ("the web page: typing into 300 characters to the updated preview, 95th percentile (ms)", figure_of(WEB_ROWS, "the same, 300 characters at 48 pt: 95th percentile (ms)"), 1),
]


# ---- summarising --------------------------------------------------------------------------------

def summarise(runs, figure, digits):
    """'median (min–max)' of a figure over the runs, or None when no run has it."""
    values, notes = [], []
    for run in runs:
        v = figure(run)
        if v is None:
            continue
        if isinstance(v, tuple):
            v, note = v
            notes.append(note)
        values.append(float(v))
    if not values:
        return None
    f = lambda x: f"{x:,.{digits}f}" if digits == 0 else f"{x:.{digits}f}"
    text = f"{f(statistics.median(values))} ({f(min(values))}–{f(max(values))})"
    if len(values) < len(runs):
        text += f", {len(values)} of {len(runs)} runs"
    if notes:
        common = max(sorted(set(notes)), key=notes.count)
        text += f" {common}" if notes.count(common) == len(notes) else f" {common} in {notes.count(common)} of {len(notes)}"
    return text


def row_name(name, runs, key_figure, meta):
    if "{files}" in name:
        counts = [c for c in (key_figure(r) for r in runs) if c]
        name = name.replace("{files}", counts[0] if counts else "")
    # the batch's workers: the cores process.sh saw, else the machine's
    cores = next((r["scripts"]["process"].get("cores") for r in runs if "process" in r["scripts"]), None)
    return name.replace("{cores}", str(cores or meta.get("nproc", "N")))


def grid_table(runs, meta, rows, columns, files_of=None):
    """A table of rows × columns; returns (markdown lines, notes)."""
    cells, kept_rows, notes = [], [], []
    for name, key in rows:
        values = [summarise(runs, make(key), digits) for _, digits, make in columns]
        if all(v is None for v in values):
            notes.append("`" + (" ".join(key) if isinstance(key, tuple) else key) + "`")
            continue
        label = row_name(name, runs, files_of(key) if files_of else (lambda r: None), meta)
        kept_rows.append(label)
        cells.append(values)
    keep = [i for i in range(len(columns)) if any(row[i] is not None for row in cells)]
    missing_columns = [columns[i][0] for i in range(len(columns)) if i not in keep]
    lines = []
    if cells:
        lines.append("| | " + " | ".join(columns[i][0] for i in keep) + " |")
        lines.append("|---" * (len(keep) + 1) + "|")
        for label, values in zip(kept_rows, cells):
            lines.append(f"| {label} | " + " | ".join(values[i] or DASH for i in keep) + " |")
    out_notes = []
    if notes:
        out_notes.append("Left out, not in the benchmarks' output: " + "; ".join(notes) + ".")
    if missing_columns:
        out_notes.append("Columns left out, not in the benchmarks' output: " + "; ".join(missing_columns) + ".")
    return lines, out_notes


def list_table(runs, meta, rows, heading):
    lines, notes = [], []
    for name, figure, digits in rows:
        name = row_name(name, runs, lambda r: None, meta)
        v = summarise(runs, figure, digits)
        if v is None:
            notes.append(name)
            continue
        lines.append(f"| {name} | {v} |")
    if lines:
        lines = [f"| {heading} | median (range) |", "|---|---|"] + lines
    return lines, (["Left out, not measured: " + "; ".join(notes) + "."] if notes else [])


def made_line(meta, runs):
    return (f"Made on {meta.get('date', 'an unknown date')} by `{meta.get('command', 'scripts/bench-report.py')}`: "
            f"{len(runs)} runs taking turns, on {meta.get('nproc', '?')} cores (nproc) of "
            f"{meta.get('cpu', 'an unknown CPU')}, the benchmark programs and the single processes pinned to core "
            f"{meta.get('cpu_core', '?')}. Each figure is the median of the runs, with its range (min–max) in "
            f"brackets.")


def section(title, text, table):
    lines, notes = table
    out = [f"## {title}", ""] + [text, ""]
    if lines:
        out += lines + [""]
    else:
        out += ["Not measured in these runs.", ""]
    for n in notes:
        out += [n, ""]
    return out


def wrapped(lines):
    """The prose lines folded at 100 columns, as the README's; tables and headings as they are."""
    out = []
    for line in lines:
        if line.startswith(("|", "#")) or len(line) <= 100:
            out.append(line)
        else:
            out.append(textwrap.fill(line, 100, break_long_words=False, break_on_hyphens=False))
    return out


def render_doc(meta, runs):
    files = lambda k: files_label("png_decode", k)
    out = ["# Performance", ""]
    if meta.get("note"):
        out += [f"**{meta['note']}**", ""]
    out += [made_line(meta, runs), "",
            "Regenerate with `make bench-report` (`RUNS=N` for another count; the default is 3). "
            "Every run starts each benchmark program once, pinned to one core, then the whole-process "
            "figures of `bench/process.sh`, then the web page's browser test when the page is built; the "
            "runs are interleaved, so the contenders take turns across the runs as they do inside each "
            "program. In a program, the contenders take turns on every input and each keeps the minimum of "
            "5 rounds of at least 0.2 s; before any timing, every contender's output is checked to hold "
            "the same pixels, and the allocator's thresholds are fixed above every input's buffers, so that "
            "all contenders reuse freed memory alike. Every ratio is taken inside one run. The figures are "
            "ratios, not times, since the machine may be shared. The raw results stay in "
            "`build/bench-report/`.", ""]
    if len(runs) < 3:
        out += [f"Only {len(runs)} run(s): too few for a figure to hold; the README's figures take at least 3.", ""]
    out += section(
        "PNG decoding",
        "Time as a multiple of zlib's `inflate` alone, with its checksum, over the same image data into "
        "one buffer used again on every call; the peers decode to 8-bit RGBA as their users ask, ours into "
        "its own bitmaps. The real-world set is taken from the PNGs of installed Debian packages (see "
        "`bench/png_decode.cpp`). \"Fresh memory\" is `inflate` into a new mapping for every image, the "
        "limit when the system has to supply every page. Ours goes below 1 where it inflates the image "
        "data in memory at once with its own inflater, and takes the Adler-32 with its own vectorised "
        "kernel where `inflate` runs zlib's plain one; \"streaming loop\" is ours with that way "
        "switched off, every image through zlib's loop, and \"plain kernels\" is ours with the "
        "codec's plain row kernels.",
        grid_table(runs, meta, DECODE_ROWS, DECODE_COLUMNS, files))
    out += section(
        "PNG encoding",
        "At the system's settings (zlib level 6, filter None, no interlace, 32-bit image with an 8-bit "
        "mask), time as a multiple of zlib's `deflate` alone over the same rows, fed a row at a time "
        "into memory that grows as it fills; \"ours\" is the PNG graphic (`Assign` of the bitmaps, then "
        "the save into a memory stream), \"encoder\" the write stream alone.",
        grid_table(runs, meta, ENCODE_ROWS, ENCODE_COLUMNS))
    out += section(
        "Adaptive filtering",
        "Setting 0 against libpng's own adaptive filtering on the same images, in time and in size.",
        grid_table(runs, meta, ENCODE_ROWS, ADAPTIVE_COLUMNS))
    out += section(
        "Imaging kernels",
        "At the best level, the fast path's rate as a share of a `memcpy` of the same bytes (for the "
        "squashed copy, the destination's bytes) taking turns with it, and its speed against its plain "
        "scalar reference. A blend reads its source and its destination and writes the destination, "
        "three streams against `memcpy`'s two, so about 0.67 is its ceiling on pictures larger than the "
        "caches; on small ones the blends and the squashed copy are bound by their arithmetic.",
        grid_table(runs, meta, IMAGING_ROWS, IMAGING_COLUMNS))
    out += section(
        "The composition in one process",
        "Times in milliseconds (`bench_composition`, Google Benchmark's own timing, pinned).",
        grid_table(runs, meta, COMPOSITION_ROWS, COMPOSITION_COLUMNS))
    out += section(
        "The whole tool, as processes",
        "Timed with hyperfine (`bench/process.sh`): `solvina render \"Solvina Text Maker\"` against "
        "ImageMagick `convert` drawing the nearest equivalent picture with the same font, both writing "
        "into the same folder, once on a tmpfs (the work itself) and once on the disk, where our save's "
        "two fsyncs count and `convert` makes none; and `solvina info` of that file against `pngcheck`; "
        "pinned to one core in turns, each the best of 5 rounds' medians. `solvina batch` of 1,000 lines "
        "on the disk and into the tmpfs, the best of 5 runs (at `-j` equal to the cores unpinned, on "
        "every core); "
        "`convert`'s time per image is its render on the disk.",
        list_table(runs, meta, PROCESS_ROWS, "measure"))
    out += section(
        "The web page",
        "From the browser test (`ctest -R web_page`, headless chromium, not pinned), each set against "
        "the desktop build in the same run.",
        list_table(runs, meta, WEB_ROWS, "measure"))
    if meta.get("web_note"):
        out += [meta["web_note"], ""]
    return "\n".join(wrapped(out)).rstrip() + "\n"


def render_headline(meta, runs):
    lines, notes = list_table(runs, meta, HEADLINE_ROWS, "measure")
    out = [""]
    if meta.get("note"):
        out += [f"**{meta['note']}**", ""]
    out += [f"The headline figures, each the median of {len(runs)} runs taking turns with its range "
            f"(min–max), made on {meta.get('date', 'an unknown date')} by `make bench-report` on "
            f"{meta.get('nproc', '?')} cores of {meta.get('cpu', 'an unknown CPU')}, pinned to one core "
            "but for the batch's many workers. The full tables, how each figure is measured, and the web "
            "page's figures are in [docs/performance.md](docs/performance.md).", ""]
    out += lines + [""] + [n for n in notes] + ([""] if notes else [])
    return "\n".join(wrapped(out))


def replace_between_markers(text, body):
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < begin:
        raise ValueError(f"the README has no {BEGIN} ... {END} markers")
    return text[:begin + len(BEGIN)] + "\n" + body.strip("\n") + "\n" + text[end:]


def write_report(meta, runs, doc, readme):
    os.makedirs(os.path.dirname(os.path.abspath(doc)), exist_ok=True)
    with open(doc, "w", encoding="utf-8") as f:
        f.write(render_doc(meta, runs))
    if readme:
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        try:
            text = replace_between_markers(text, render_headline(meta, runs))
        except ValueError as e:
            sys.exit(f"bench-report: {readme}: {e}")
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text)


# ---- running --------------------------------------------------------------------------------------

def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "an unknown CPU"


def web_site(build):
    """The page the browser test loads (its CMake cache entry), or None when it is not built."""
    site = os.path.join(ROOT, "build-web", "site")
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("SOLVINA_WEB_SITE:"):
                    site = line.split("=", 1)[1].strip()
    except OSError:
        pass
    return site if os.path.exists(os.path.join(site, "solvina.wasm")) else None


def run_all(args):
    build = os.path.abspath(args.build)
    programs = sorted(p for p in glob.glob(os.path.join(build, "bench", "bench_*")) if os.access(p, os.X_OK))
    if not programs:
        sys.exit(f"bench-report: no benchmark programs in {build}/bench (make build)")
    work = os.path.abspath(args.work or os.path.join(build, "bench-report"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    site = None if args.no_web else web_site(build)
    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "nproc": os.cpu_count(),
            "cpu": cpu_model(), "cpu_core": args.cpu, "runs": args.runs,
            "command": args.command or " ".join(["scripts/bench-report.py"] + sys.argv[1:]),
            "programs": [os.path.basename(p) for p in programs]}
    if args.note:
        meta["note"] = args.note
    if site is None:
        meta["web_note"] = ("The web page was not built (`make web`) or was left out (`--no-web`), "
                            "so its figures are not in these runs.")
        print("bench-report: " + meta["web_note"], file=sys.stderr)
    # process.sh reads RUNS as hyperfine's runs per command; ours is the number of whole runs.
    env = dict(os.environ, BENCH_CPU=str(args.cpu))
    env.pop("RUNS", None)
    started = time.monotonic()
    for r in range(1, args.runs + 1):
        folder = os.path.join(work, f"run-{r}")
        os.makedirs(folder)
        for program in programs:
            print(f"== run {r} of {args.runs}: {os.path.basename(program)}", flush=True)
            out = os.path.join(folder, os.path.basename(program) + ".json")
            subprocess.run(["taskset", "-c", str(args.cpu), program, "--benchmark_counters_tabular=true",
                            f"--benchmark_out={out}", "--benchmark_out_format=json"], check=True, env=env)
        for name in SCRIPTS:
            print(f"== run {r} of {args.runs}: bench/{name}.sh", flush=True)
            subprocess.run(["bash", os.path.join(ROOT, "bench", name + ".sh"), build], check=True,
                           env=dict(env, BENCH_JSON=os.path.join(folder, name + ".json")))
        if site:
            print(f"== run {r} of {args.runs}: the web page's browser test", flush=True)
            figures = os.path.join(build, "web-test", "figures.json")
            if os.path.exists(figures):
                os.remove(figures)
            test = subprocess.run(["ctest", "-R", "^web_page$", "--output-on-failure"], cwd=build,
                                  env=dict(env, QT_QPA_PLATFORM="offscreen"))
            if test.returncode != 0:
                print("bench-report: the browser test failed; its figures are left out of this run", file=sys.stderr)
            elif os.path.exists(figures):
                shutil.copy(figures, os.path.join(folder, "web.json"))
            else:
                print("bench-report: the browser test wrote no figures in this run", file=sys.stderr)
        print(f"== run {r} done after {time.monotonic() - started:.0f} s", flush=True)
    meta["seconds"] = round(time.monotonic() - started)
    with open(os.path.join(work, "meta.json"), "w", encoding="utf-8") as f:
        json.dump(meta, f, indent=2)
    print(f"bench-report: {args.runs} runs took {meta['seconds']} s; raw results in {work}")
    return work


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build folder (build)")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("RUNS") or 3), help="whole runs (RUNS, 3)")
    ap.add_argument("--cpu", type=int, default=int(os.environ.get("BENCH_CPU") or (os.cpu_count() or 1) - 1),
                    help="the core to pin to (BENCH_CPU, the last one)")
    ap.add_argument("--work", help="the folder for the raw results (BUILD/bench-report)")
    ap.add_argument("--from-json", metavar="WORK", help="write the report from the raw results in WORK, running nothing")
    ap.add_argument("--doc", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--readme", default=os.path.join(ROOT, "README.md"), help="'' to leave the README alone")
    ap.add_argument("--no-web", action="store_true", help="leave out the web page's browser test")
    ap.add_argument("--note", help="a line set at the top of both outputs (e.g. that the figures are provisional)")
    ap.add_argument("--command", help="the command to name as the maker of the figures")
    args = ap.parse_args()
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    work = args.from_json or run_all(args)
    meta, runs = load_runs(work)
    if args.from_json and args.note:
        meta["note"] = args.note
    write_report(meta, runs, args.doc, args.readme)
    print(f"bench-report: wrote {args.doc}" + (f" and the headline table in {args.readme}" if args.readme else ""))


if __name__ == "__main__":
    main()
