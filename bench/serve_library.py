#!/usr/bin/env python3
"""Why the web service is built on Boost.Beast: the measurement behind the choice.

The same tiny answer (GET /healthz) from a cpp-httplib server (Debian 12's 0.11.4: a thread
per connection from a pool, here of 8, TCP_NODELAY, keep-alive and read time-outs of 1 s)
and from `solvina serve` (2 render workers), each pinned to two cores, under wrk with 8 and
256 keep-alive connections, and then one request while 16 clients each send a byte of a
request every 0.5 s. Needs libcpp-httplib-dev and wrk; not part of the build.

Usage: bench/serve_library.py [BUILD_DIR]
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER_CPUS = os.environ.get("SERVER_CPUS", "2,3")
WRK_CPUS = os.environ.get("WRK_CPUS", "4,5")

PROBE = r"""
#include <httplib.h>
#include <cstdio>
int main() {
    httplib::Server s;
    s.new_task_queue = [] { return new httplib::ThreadPool(8); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_timeout(1);
    s.set_read_timeout(1, 0);
    s.set_write_timeout(1, 0);
    s.Get("/healthz", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok\n", "text/plain"); });
    int port = s.bind_to_any_port("127.0.0.1");
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    s.listen_after_bind();
}
"""


def start(cmd):
    p = subprocess.Popen(["taskset", "-c", SERVER_CPUS] + cmd, stdout=subprocess.PIPE, text=True)
    return p, int(re.search(r":(\d+)$", p.stdout.readline().strip()).group(1))


def wrk(port, connections, seconds=5):
    out = subprocess.run(["taskset", "-c", WRK_CPUS, "wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds,
                          "--latency", "--timeout", "10s", "http://127.0.0.1:%d/healthz" % port],
                         capture_output=True, text=True, check=True).stdout
    rate = re.search(r"Requests/sec:\s+(\S+)", out).group(1)
    p50 = re.search(r"50%\s+(\S+)", out).group(1)
    p99 = re.search(r"99%\s+(\S+)", out).group(1)
    return "%s/s, p50 %s, p99 %s" % (rate, p50, p99)


def trickle(port, clients, stop):
    socks = []
    for _ in range(clients):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /healthz HTTP/1.1\r\n")
        socks.append(s)
    while not stop.is_set():
        for s in socks:
            try:
                s.sendall(b"X")
            except OSError:
                pass
        time.sleep(0.5)
    for s in socks:
        s.close()


def one_request(port):
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n")
            return "%s in %.3f s" % (s.recv(15).decode(), time.monotonic() - t0)
    except OSError as e:
        return "no answer (%s) after %.1f s" % (type(e).__name__, time.monotonic() - t0)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if not os.path.exists("/usr/include/httplib.h") or not shutil.which("wrk"):
        sys.exit("serve_library.py: needs libcpp-httplib-dev and wrk")
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "probe.cpp"), "w") as f:
            f.write(PROBE)
        subprocess.run(["g++", "-O2", "-std=c++17", os.path.join(d, "probe.cpp"), "-o", os.path.join(d, "probe"),
                        "-lcpp-httplib", "-lpthread"], check=True)
        for name, cmd in (("cpp-httplib 0.11.4", [os.path.join(d, "probe")]),
                          ("solvina serve", [os.path.realpath(os.path.join(build, "solvina")), "serve", "--listen",
                                             "127.0.0.1:0", "--threads", "2", "--read-timeout", "1"])):
            p, port = start(cmd)
            try:
                print(name)
                print("  wrk, 8 connections:   ", wrk(port, 8))
                print("  wrk, 256 connections: ", wrk(port, 256))
                stop = threading.Event()
                t = threading.Thread(target=trickle, args=(port, 16, stop))
                t.start()
                time.sleep(1.5)
                print("  16 trickling clients, one request:", one_request(port))
                stop.set()
                t.join()
            finally:
                p.terminate()
                p.wait(30)


if __name__ == "__main__":
    main()
