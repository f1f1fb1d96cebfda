#!/usr/bin/env python3
"""Load benchmark of the web service (solvina serve) with wrk on loopback; not a test.

The server runs pinned to two cores (SERVER_CPUS), wrk on two others (WRK_CPUS); unless
given, the four idlest cores of the moment. Figures,
each the median of ROUNDS runs with their range:
  uncached   renders per second of a 48 pt "Hello World <n>", every text distinct
  cached     answers per second of one URL from the cache
  304        answers per second of If-None-Match with that URL's ETag
  latency    p50 and p99 of uncached renders at 80 % of the uncached peak (wrk's per-request
             delay sets the rate)
  memory     the server's resident memory sampled over 100,000 uncached requests
  start      time from starting the process to its first rendered answer
and against them, on the same two cores and the same texts:
  batch      `solvina batch -j 2` into a tmpfs folder, in images per second
  render     one `solvina render` process per image, two at a time, into the tmpfs

Usage: bench/serve_load.py [BUILD_DIR]   (or: make bench-serve)
"""
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SOLVINA = os.path.realpath(os.path.join(BUILD, "solvina"))


def idlest_cores(count, seconds=1.0):
    """The COUNT cores that were idlest over SECONDS, on a machine others may be using."""
    def sample():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3] != " ":
                    v = [int(x) for x in line.split()[1:]]
                    out[int(line[3:line.index(" ")])] = (sum(v), v[3] + v[4])
        return out
    a = sample()
    time.sleep(seconds)
    b = sample()
    idle = {c: (b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]) for c in a if c in os.sched_getaffinity(0)}
    return sorted(idle, key=idle.get, reverse=True)[:count]


if "SERVER_CPUS" in os.environ:
    SERVER_CPUS, WRK_CPUS = os.environ["SERVER_CPUS"], os.environ.get("WRK_CPUS", "4,5")
else:
    _cores = idlest_cores(4)
    SERVER_CPUS = "%d,%d" % tuple(_cores[:2])
    WRK_CPUS = "%d,%d" % tuple(_cores[2:4])
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SECONDS = int(os.environ.get("SECONDS_PER_RUN", "5"))
MEMORY_REQUESTS = int(os.environ.get("MEMORY_REQUESTS", "100000"))
TMPFS = os.environ.get("TMPFS_DIR", "/dev/shm")
TEXT = "Hello World"

DISTINCT_LUA = """
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
function init(args)
  prefix = (args[1] or "r") .. "-" .. id .. "-"
  counter = 0
  delay_ms = tonumber(args[2] or "0")
end
function request()
  counter = counter + 1
  return wrk.format("GET", "/render.png?text=Hello+World+" .. prefix .. counter)
end
function delay()
  return delay_ms
end
"""


DELAY_LUA = """
function init(args)
  delay_ms = tonumber(args[1] or "0")
end
function delay()
  return delay_ms
end
"""


def median_range(values, digits=0):
    fmt = "%%.%df" % digits
    return "%s (%s-%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


class Server:
    def __init__(self, *args):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["taskset", "-c", SERVER_CPUS, SOLVINA, "serve", "--listen", "127.0.0.1:0",
                                      "--threads", "2", *args], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = int(re.search(r":(\d+)$", line.strip()).group(1))
        self.url = "http://127.0.0.1:%d" % self.port

    def rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024

    def get(self, path, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request("GET", path, headers=headers or {})
        r = c.getresponse()
        r.read()
        c.close()
        return r

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def wrk(url, connections, seconds, script=None, args=(), headers=()):
    cmd = ["taskset", "-c", WRK_CPUS, "wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--latency",
           "--timeout", "10s"]
    for h in headers:
        cmd += ["-H", h]
    if script:
        cmd += ["-s", script]
    cmd.append(url)
    if args:
        cmd += ["--", *args]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    def latency(p):
        m = re.search(r"\b%s%%\s+([\d.]+)(us|ms|s)\b" % p, out)
        return float(m.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[m.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rate": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
            "requests": int(re.search(r"(\d+) requests in", out).group(1)),
            "p50": latency(50), "p99": latency(99),
            "bad": int(non2xx.group(1)) if non2xx else 0, "errors": "Socket errors" in out}


def run_batch(work, ram, r, lines=2000):
    """`solvina batch -j 2` of LINES texts into the tmpfs, in images per second."""
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as f:
        f.writelines("%s b%d %d\n" % (TEXT, r, i) for i in range(lines))
    out = os.path.join(ram, "batch%d" % r)
    t0 = time.monotonic()
    subprocess.run(["taskset", "-c", SERVER_CPUS, SOLVINA, "batch", listing, "-d", out, "-j", "2"],
                   check=True, stderr=subprocess.DEVNULL)
    rate = lines / (time.monotonic() - t0)
    shutil.rmtree(out)
    return rate


def run_per_process(ram, r, count=300):
    """One `solvina render` per image, two at a time, into the tmpfs, in images per second."""
    names = "".join("%s b%d %d\0%s/p%d-%d.png\0" % (TEXT, r, i, ram, r, i) for i in range(count))
    t0 = time.monotonic()
    subprocess.run(["taskset", "-c", SERVER_CPUS, "xargs", "-0", "-n", "2", "-P", "2", "sh", "-c",
                    'exec "$0" render "$1" -o "$2"', SOLVINA], input=names, text=True, check=True)
    return count / (time.monotonic() - t0)


def main():
    for tool in ("wrk", "taskset"):
        if not shutil.which(tool):
            sys.exit("serve_load.py: %s is missing" % tool)
    work = tempfile.mkdtemp(prefix="serve-load-")
    ram = tempfile.mkdtemp(prefix="serve-load-", dir=TMPFS)
    try:
        script = os.path.join(work, "distinct.lua")
        with open(script, "w") as f:
            f.write(DISTINCT_LUA)
        delay_script = os.path.join(work, "delay.lua")
        with open(delay_script, "w") as f:
            f.write(DELAY_LUA)
        results = {}
        server = Server()
        try:
            # The three ways of making the same images take turns on the same cores.
            uncached, batch, per_process = [], [], []
            for r in range(ROUNDS):
                w = wrk(server.url, 8, SECONDS, script, ("u%d" % r,))
                assert w["bad"] == 0 and not w["errors"], w
                uncached.append(w["rate"])
                batch.append(run_batch(work, ram, r))
                per_process.append(run_per_process(ram, r))
            path = "/render.png?text=Hello+World"
            etag = server.get(path).getheader("ETag")
            cached = [wrk(server.url + path, 32, SECONDS)["rate"] for _ in range(ROUNDS)]
            not_modified = [wrk(server.url + path, 32, SECONDS, headers=("If-None-Match: " + etag,))["rate"]
                            for _ in range(ROUNDS)]
            # 80 % of a peak, through a fixed delay before each request on as many
            # connections as make it about 10 ms; one calibration run finds the time a
            # request takes besides the delay.
            def paced(target, url, script_args):
                connections = max(4, round(target * 0.010))
                interval = 1000.0 * connections / target
                def run(tag, d):
                    if script_args:
                        return wrk(server.url, connections, SECONDS, script, (tag, str(d)))
                    return wrk(url, connections, SECONDS, delay_script, (str(d),))
                first = run("c", int(interval))
                spent = 1000.0 * connections / first["rate"] - int(interval)
                delay = max(0, round(interval - spent))
                return [run("p%d" % r, delay) for r in range(ROUNDS)]
            results["uncached_paced"] = paced(0.8 * statistics.median(uncached), server.url, lambda tag: (tag,))
            results["cached_paced"] = paced(0.8 * statistics.median(cached), server.url + path, None)
        finally:
            server.stop()

        # Resident memory over MEMORY_REQUESTS uncached requests, sampled every 0.5 s.
        server = Server()
        try:
            samples = []
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    samples.append(server.rss_mib())
                    time.sleep(0.5)

            sampler = threading.Thread(target=sample)
            sampler.start()
            served, rounds = 0, 0
            while served < MEMORY_REQUESTS:
                served += wrk(server.url, 8, 5, script, ("m%d" % rounds,))["requests"]
                rounds += 1
            stop.set()
            sampler.join()
            half = samples[len(samples) // 2:]
            memory = (samples[0], max(samples), min(half), max(half), served)
        finally:
            server.stop()

        # Start to the first rendered answer.
        starts = []
        for _ in range(5):
            t0 = time.monotonic()
            proc = subprocess.Popen(["taskset", "-c", SERVER_CPUS, SOLVINA, "serve", "--listen", "127.0.0.1:0",
                                     "--threads", "2"], stdout=subprocess.PIPE, text=True)
            port = int(re.search(r":(\d+)$", proc.stdout.readline().strip()).group(1))
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("GET", "/render.png?text=first")
            assert c.getresponse().status == 200
            starts.append((time.monotonic() - t0) * 1000)
            c.close()
            proc.terminate()
            proc.wait(30)

        u = statistics.median(uncached)
        print("server on cores %s, wrk on %s, %d rounds of %d s" % (SERVER_CPUS, WRK_CPUS, ROUNDS, SECONDS))
        print("uncached renders/s       %s" % median_range(uncached))
        print("cached answers/s         %s  (%.0f x uncached)" % (median_range(cached), statistics.median(cached) / u))
        print("304 answers/s            %s  (%.0f x uncached)" % (median_range(not_modified),
                                                                 statistics.median(not_modified) / u))
        for name, peak in (("uncached", u), ("cached", statistics.median(cached))):
            runs = results[name + "_paced"]
            rates = [w["rate"] for w in runs]
            print("%-8s paced /s        %s  (%.0f %% of its peak)" % (name, median_range(rates),
                                                                    100 * statistics.median(rates) / peak))
            print("  p50 latency ms         %s" % median_range([w["p50"] for w in runs], 2))
            print("  p99 latency ms         %s" % median_range([w["p99"] for w in runs], 2))
        print("resident MiB             %.1f at start, %.1f at most; %.1f-%.1f over the second half of %d requests"
              " (%.1f %% apart)" % (memory[0], memory[1], memory[2], memory[3], memory[4],
                                   100 * (memory[3] - memory[2]) / memory[2]))
        print("start to first answer ms %s" % median_range(starts, 1))
        print("batch -j 2 images/s      %s  (uncached serve = %.2f x batch)" % (median_range(batch),
                                                                           u / statistics.median(batch)))
        print("render per process /s    %s" % median_range(per_process))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(ram, ignore_errors=True)


if __name__ == "__main__":
    main()
