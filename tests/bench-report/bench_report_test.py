#!/usr/bin/env python3
"""scripts/bench-report.py's arithmetic and tables, on canned benchmark output.

tests/data/bench-report holds three runs of small Google Benchmark JSON files, bench/process.sh
figures and the web page's figures (in two of the runs only), with an input whose check failed
and a mean over repetitions beside a run. Usage: bench_report_test.py SCRIPT FIXTURES
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT, FIXTURES = sys.argv[1], sys.argv[2]

README = """# A project

## Performance

<!-- bench-report:begin -->
the old figures
<!-- bench-report:end -->

## Layout

kept as it is
"""


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def report(work, readme_text=README):
    """Runs the script on WORK; returns (exit code, stderr, the document, the README)."""
    out = tempfile.mkdtemp()
    try:
        doc, readme = os.path.join(out, "performance.md"), os.path.join(out, "README.md")
        with open(readme, "w", encoding="utf-8") as f:
            f.write(readme_text)
        p = subprocess.run([sys.executable, SCRIPT, "--from-json", work, "--doc", doc, "--readme", readme],
                           capture_output=True, text=True)
        return p.returncode, p.stderr, read(doc) if os.path.exists(doc) else "", read(readme)
    finally:
        shutil.rmtree(out)


class ThreeRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.code, cls.err, cls.doc, cls.readme = report(FIXTURES)

    def test_medians_and_ranges(self):
        self.assertEqual(self.code, 0, self.err)
        # (row, cells): each the median of the runs' ratios with the smallest and largest.
        cases = [
            # 1.80 1.84 1.82 over inflate; the label's file count names the row
            "| the PNG suite, 162 files | 1.82 (1.80–1.84) | 3.21 (3.20–3.30) | 2.64 (2.60–2.70) | 0.69 (0.68–0.69) stb_image |",
            # the fastest peer is stb_image in two runs and libpng in the third
            "| 4096 × 4096 RGBA | 1.10 (1.07–1.16) | 1.65 (1.54–1.75) | 1.68 (1.60–1.70) | 0.71 (0.63–0.72) stb_image in 2 of 3 |",
            # a quotient of two times in each run: 2.12/2, 2.2/2, 2.0/2
            "| 1600 × 90 banner | 1.06 (1.00–1.10) | 1.06 (1.00–1.10) | 1.02 (1.02–1.02) |",
            # the rate of the runs, not the mean over repetitions (99) beside them; 8/2, 9/2, 10/2
            "| `Fill` | 2.00 (1.90–2.20) | 4.5 (4.0–5.0) |",
            # microseconds as milliseconds
            "| the composition of the 20-character string at 48 pt | 1.00 (0.90–1.20) |",
            "| render on a tmpfs: `convert` / `solvina render` | 3.00 (2.50–3.10) |",
            # 1000 images in 5000, 4000 and 6250 ms
            "| `batch -j 1`: images/s | 200 (160–250) |",
            # the ratio is taken inside each run (5000/1000, 4000/1250, 6250/800), not of the medians
            "| `batch -j 4`: × one worker | 5.0 (3.2–7.8) |",
            # the tmpfs rows beside the disk's: 1000 images in 4000, 3000 and 5000 ms; 4000/800, 3000/1000, 5000/625
            "| `batch -j 1` into a tmpfs: images/s | 250 (200–333) |",
            "| `batch -j 4` into a tmpfs: × one worker | 5.0 (3.0–8.0) |",
            # the web page's figures are in two of the three runs
            "| typing a character to the updated preview, 20 characters at 48 pt (ms) | 9.8 (7.6–12.0), 2 of 3 runs |",
        ]
        for line in cases:
            with self.subTest(line=line):
                self.assertIn(line + "\n", self.doc)

    def test_missing_rows_and_columns_are_named(self):
        # realworld's pixel check failed in every run; lodepng is in no run
        prose = " ".join(self.doc.split())
        self.assertIn("Left out, not in the benchmarks' output: `realworld`;", prose)
        self.assertNotIn("| real-world set", self.doc)
        self.assertIn("Columns left out, not in the benchmarks' output: ours, streaming loop; ours, plain kernels; libspng; lodepng;", prose)
        self.assertIn("| | ours | libpng | stb_image | ours / fastest peer |\n", self.doc)

    def test_machine_and_command(self):
        # the prose is folded at 100 columns
        self.assertTrue(all(len(l) <= 100 for l in self.doc.splitlines() if not l.startswith("|")))
        self.assertIn("Made on 2027-01-01 12:00 UTC by `make bench-report RUNS=3`: 3 runs taking turns, on 4 cores "
                      "(nproc) of Test CPU, the benchmark programs and the single processes pinned to core 3.",
                      " ".join(self.doc.split()))

    def test_readme_between_the_markers_only(self):
        before, rest = README.split("<!-- bench-report:begin -->")
        _, after = rest.split("<!-- bench-report:end -->")
        self.assertTrue(self.readme.startswith(before + "<!-- bench-report:begin -->\n"), self.readme)
        self.assertTrue(self.readme.endswith("<!-- bench-report:end -->" + after), self.readme)
        self.assertNotIn("the old figures", self.readme)
        self.assertIn("[docs/performance.md](docs/performance.md)", self.readme)
        for line in ["| decode 4096 × 4096 RGBA, × zlib's `inflate` | 1.10 (1.07–1.16) |",
                     "| render on a tmpfs: `convert` / `solvina render` | 3.00 (2.50–3.10) |",
                     "| `batch -j 4`: images/s | 1,000 (800–1,250) |"]:
            self.assertIn(line + "\n", self.readme)
        # the headline table is one table, not the full ones
        self.assertEqual(self.readme.count("|---|"), 1)

    def test_a_second_report_replaces_the_first(self):
        code, err, _, again = report(FIXTURES, self.readme)
        self.assertEqual(code, 0, err)
        self.assertEqual(again, self.readme)


class TwoRuns(unittest.TestCase):
    def test_median_of_an_even_count_is_the_mean_of_the_middle_two(self):
        work = tempfile.mkdtemp()
        try:
            for r in ("run-1", "run-2"):
                shutil.copytree(os.path.join(FIXTURES, r), os.path.join(work, r))
            shutil.copy(os.path.join(FIXTURES, "meta.json"), work)
            code, err, doc, _ = report(work)
        finally:
            shutil.rmtree(work)
        self.assertEqual(code, 0, err)
        self.assertIn("| `batch -j 1`: images/s | 225 (200–250) |\n", doc)
        self.assertIn("| the PNG suite, 162 files | 1.82 (1.80–1.84) |", doc)
        self.assertIn("Only 2 run(s): too few for a figure to hold", doc)


class NoMarkers(unittest.TestCase):
    def test_a_readme_without_the_markers_is_refused_and_left_alone(self):
        text = README.replace("<!-- bench-report:end -->\n", "")
        code, err, _, readme = report(FIXTURES, text)
        self.assertNotEqual(code, 0)
        self.assertIn("markers", err)
        self.assertEqual(readme, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
