#!/usr/bin/env python3
"""The web service (solvina serve) end to end: every status, the files against render's, the
cache, every limit, slow and malformed clients, and the stop on a signal. Servers listen on
127.0.0.1 at free ports; every wait is bounded.

Usage: serve_test.py SOLVINA [TestClass ...]
"""
import http.client
import json
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib

SOLVINA = None
START_TIMEOUT = 20.0


def png_chunks(data):
    """The chunks of a PNG as (type, body) pairs; asserts the signature and every CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC"
        chunks.append((kind, body))
        pos += 12 + length
    return chunks


def without_time(data):
    """The PNG's chunks with tIME left out: the one part that differs between two renderings."""
    return [c for c in png_chunks(data) if c[0] != b"tIME"]


class Server:
    """One solvina serve process on a free port."""

    def __init__(self, *args, files=None, cores=None):
        def limit():
            if files is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
            if cores is not None:
                os.sched_setaffinity(0, cores)
        self.proc = subprocess.Popen([SOLVINA, "serve", "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=limit)
        line = self._first_line()
        m = re.search(r"http://127\.0\.0\.1:(\d+)$", line.strip())
        if not m:
            self.proc.kill()
            raise AssertionError("no listening line: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))

    def _first_line(self):
        result = []
        t = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()), daemon=True)
        t.start()
        t.join(START_TIMEOUT)
        return result[0] if result else ""

    def conn(self, timeout=20):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=20):
        c = self.conn(timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def get(self, path, headers=None, timeout=20):
        return self.request("GET", path, headers=headers, timeout=timeout)

    def metric(self, name):
        status, _, body = self.get("/metrics")
        assert status == 200
        m = re.search(r"^" + re.escape(name) + r" (\S+)$", body.decode(), re.M)
        assert m, "no metric " + name
        return float(m.group(1))

    def raw(self, data, timeout=10):
        """Sends Data on a new connection and returns all it gets back until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            out = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                out += chunk
            return out

    def stop(self, sig=signal.SIGTERM, timeout=20):
        if sig is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the server did not stop within %s s" % timeout)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


def render_cli(text, color=None, size=None, portable=False):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.png")
        cmd = [SOLVINA, "render", text, "-o", out]
        if color is not None:
            cmd += ["--color", color]
        if size is not None:
            cmd += ["--size", size]
        if portable:
            cmd.append("--portable")
        subprocess.run(cmd, check=True, timeout=60)
        with open(out, "rb") as f:
            return f.read()


def query(**params):
    return "/render.png?" + urllib.parse.urlencode(params)


class ServerCase(unittest.TestCase):
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "serve exited %s" % code


# The inputs of the byte-identity table: (text, color, size, portable).
IDENTITY_CASES = [
    ("Hello World", None, None, False),
    ("ソルヴィナ 文字列", "#ff0000", "24", False),
    ("  two  spaces ", "blue", "abc", False),  # the size rule: 48 when no number
    ("x", None, "-30", True),
    ("Hello World\n", None, "20", False),  # one line break at the end is not text
    ("mixed 😀 فارسی", "#00Aa00", "36", True),
]


class RenderTest(ServerCase):
    def test_files_are_those_render_writes(self):
        for text, color, size, portable in IDENTITY_CASES:
            with self.subTest(text=text, color=color, size=size, portable=portable):
                params = {"text": text}
                body = {"text": text}
                if color is not None:
                    params["color"] = body["color"] = color
                if size is not None:
                    params["size"] = body["size"] = size
                if portable:
                    params["portable"] = "1"
                    body["portable"] = True
                expected = without_time(render_cli(text, color, size, portable))
                status, headers, data = self.server.get(query(**params))
                self.assertEqual(status, 200, data)
                self.assertEqual(headers["content-type"], "image/png")
                self.assertEqual(without_time(data), expected)
                status, _, posted = self.server.request("POST", "/render", json.dumps(body),
                                                        {"Content-Type": "application/json"})
                self.assertEqual(status, 200, posted)
                self.assertEqual(without_time(posted), expected)

    def test_time_chunk_is_the_time_of_rendering(self):
        before = time.gmtime(time.time() - 2)
        _, _, data = self.server.get(query(text="time of " + str(time.time())))
        after = time.gmtime(time.time() + 2)
        stamps = [body for kind, body in png_chunks(data) if kind == b"tIME"]
        self.assertEqual(len(stamps), 1)
        y, mo, d, h, mi, s = struct.unpack(">HBBBBB", stamps[0])
        stamp = (y, mo, d, h, mi, s)
        self.assertLessEqual(tuple(before[:6]), stamp)
        self.assertLessEqual(stamp, tuple(after[:6]))

    def test_head_has_get_headers_without_body(self):
        status, headers, data = self.server.request("HEAD", query(text="head"))
        self.assertEqual(status, 200)
        self.assertEqual(data, b"")
        _, got, full = self.server.get(query(text="head"))
        self.assertEqual(headers["etag"], got["etag"])
        self.assertEqual(int(headers["content-length"]), len(full))

    def test_errors_are_one_line_of_text(self):
        # (method, path, body, status, message part)
        cases = [
            ("GET", "/render.png", None, 400, "the text is missing"),
            ("GET", "/render.png?text=a&font=x", None, 400, 'unknown parameter "font"'),
            ("GET", "/render.png?text=a&text=b", None, 400, "given twice"),
            ("GET", "/render.png?text=%zz", None, 400, "bad percent-encoding"),
            ("GET", "/render.png?text=ab%4", None, 400, "bad percent-encoding"),
            ("GET", "/render.png?text=%C3%28", None, 400, "the text is not valid UTF-8"),
            ("GET", "/render.png?text=a%09b", None, 400, "the text holds a control character (U+0009)"),
            ("GET", "/render.png?text=a&color=bluish", None, 400, 'unknown colour "bluish"'),
            ("GET", "/render.png?text=a&portable=2", None, 400, '"portable" must be 1 or 0'),
            ("POST", "/render", b'{"text": "a", "colour": "red"}', 400, 'unknown member "colour"'),
            ("POST", "/render", b'{"text": "a"', 400, "not a JSON object"),
            ("POST", "/render", b'["a"]', 400, "not a JSON object"),
            ("POST", "/render", b'{"text": "\\ud800"}', 400, "not a JSON object"),
            ("POST", "/render", b'{"text": "\xff"}', 400, "the body is not valid UTF-8"),
            ("POST", "/render", b'{"text": "a\\u0007"}', 400, "control character (U+0007)"),
            ("GET", "/nowhere", None, 404, "no such path"),
            ("GET", "/", None, 404, "no such path"),
            ("POST", "/render.png?text=a", b"", 405, "not allowed"),
            ("GET", "/render", None, 405, "not allowed"),
            ("DELETE", "/healthz", None, 405, "not allowed"),
        ]
        for method, path, body, status, part in cases:
            with self.subTest(method=method, path=path):
                got, headers, data = self.server.request(method, path, body)
                self.assertEqual(got, status, data)
                self.assertTrue(headers["content-type"].startswith("text/plain"))
                text = data.decode()
                self.assertIn(part, text)
                self.assertTrue(text.endswith("\n") and text.count("\n") == 1, repr(text))
                if status == 405:
                    self.assertIn("allow", headers)

    def test_cache_control_rules(self):
        _, plain, _ = self.server.get(query(text="cc"))
        self.assertEqual(plain["cache-control"], "public, max-age=300, stale-while-revalidate=86400")
        _, versioned, _ = self.server.get(query(text="cc", v="3"))
        self.assertEqual(versioned["cache-control"], "public, max-age=31536000, immutable")
        self.assertEqual(plain["etag"], versioned["etag"])

    def test_etag_follows_inputs(self):
        tags = {}
        for params in ({"text": "e"}, {"text": "e", "size": "48"}, {"text": "e", "size": "x"},
                       {"text": "e", "color": "#000000"}, {"text": "e", "size": "47"},
                       {"text": "e", "color": "red"}, {"text": "f"}):
            _, headers, _ = self.server.get(query(**params))
            tag = headers["etag"]
            self.assertRegex(tag, r'^"[0-9a-f]{32}"$')  # strong
            tags[tuple(sorted(params.items()))] = tag
        values = list(tags.values())
        # the first four are the same rendering (size 48 by the size rule, black)
        self.assertEqual(len(set(values[:4])), 1)
        self.assertEqual(len(set(values)), 4)

    def test_health_and_metrics(self):
        status, _, body = self.server.get("/healthz")
        self.assertEqual((status, body), (200, b"ok\n"))
        self.server.get("/nowhere")
        status, headers, body = self.server.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        text = body.decode()
        for name in ("solvina_requests_total{status=\"404\"}", "solvina_request_duration_seconds_bucket{le=\"+Inf\"}",
                     "solvina_cache_hits_total", "solvina_cache_bytes", "solvina_queue_length",
                     "solvina_rejections_total{reason=\"queue\"}"):
            self.assertIn(name + " ", text)
        self.assertGreaterEqual(self.server.metric('solvina_requests_total{status="404"}'), 1)
        # every sample line is NAME{LABELS} VALUE
        for line in text.splitlines():
            if not line.startswith("#"):
                self.assertRegex(line, r'^[a-z_]+(\{[a-z]+="[^"]*"\})? [0-9.e+-]+$')


class CacheTest(unittest.TestCase):
    def test_hit_304_and_eviction(self):
        a = Server("--cache-mb", "1", "--max-pixels", "100000000")
        b = Server()
        try:
            path = query(text="cached one")
            _, first, data1 = a.get(path)
            _, again, data2 = a.get(path)
            self.assertEqual(data1, data2)  # the very file, tIME and all
            self.assertEqual(a.metric("solvina_cache_hits_total"), 1)
            self.assertEqual(a.metric("solvina_cache_misses_total"), 1)
            # 304 for the tag, a weak form of it and a list holding it; 200 for another tag
            for inm, status in ((first["etag"], 304), ("W/" + first["etag"], 304),
                                ('"x", ' + first["etag"], 304), ("*", 304), ('"other"', 200)):
                got, headers, body = a.get(path, {"If-None-Match": inm})
                self.assertEqual(got, status, inm)
                if status == 304:
                    self.assertEqual(body, b"")
                    self.assertEqual(headers["etag"], first["etag"])
            # another instance of the same build answers 304 to the tag without rendering
            got, _, _ = b.get(path, {"If-None-Match": first["etag"]})
            self.assertEqual(got, 304)
            self.assertEqual(b.metric("solvina_cache_misses_total"), 0)
            # big files push the first one out of a 1 MiB cache
            for i in range(8):
                status, _, big = a.get(query(text="big file %d " % i + "W" * 60, size="200"))
                self.assertEqual(status, 200)
            self.assertGreater(a.metric("solvina_cache_evictions_total"), 0)
            self.assertLessEqual(a.metric("solvina_cache_bytes"), 1 << 20)
            misses = a.metric("solvina_cache_misses_total")
            a.get(path)
            self.assertEqual(a.metric("solvina_cache_misses_total"), misses + 1)
        finally:
            self.assertEqual(a.stop(), 0)
            self.assertEqual(b.stop(), 0)

    def test_cache_of_zero_keeps_nothing(self):
        s = Server("--cache-mb", "0")
        try:
            s.get(query(text="z"))
            s.get(query(text="z"))
            self.assertEqual(s.metric("solvina_cache_misses_total"), 2)
            self.assertEqual(s.metric("solvina_cache_bytes"), 0)
        finally:
            self.assertEqual(s.stop(), 0)


class LimitTest(ServerCase):
    ARGS = ("--max-text", "20", "--max-size", "100", "--max-pixels", "200000", "--max-request-line", "300",
            "--max-headers", "1024", "--max-body", "200", "--read-timeout", "1", "--write-timeout", "1")

    def test_input_limits(self):
        cases = [
            (query(text="a" * 21), 413, "the text is longer than 20 bytes"),
            (query(text="a" * 20), 200, ""),
            (query(text="a", size="101"), 413, "the size 101 is larger than 100"),
            (query(text="a", size="-101"), 413, "the size -101 is larger than 100"),
            (query(text="a", size="100"), 200, ""),
            (query(text="W" * 20, size="100"), 413, "more than 200000"),
            ("/render.png?text=" + "a" * 300, 414, "the request line is longer than 300 bytes"),
        ]
        for path, status, part in cases:
            with self.subTest(path=path[:60]):
                got, _, body = self.server.get(path)
                self.assertEqual(got, status, body[:200])
                if part:
                    self.assertIn(part, body.decode())

    def test_request_size_limits(self):
        status, _, body = self.server.request("POST", "/render", b'{"text": "' + b"a" * 300 + b'"}')
        self.assertEqual((status, body), (413, b"the body is larger than 200 bytes\n"))
        # a claimed length past the bound is refused before any body is sent
        reply = self.server.raw(b"POST /render HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:100])
        reply = self.server.raw(b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 2000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:100])
        reply = self.server.raw(b"GET /" + b"a" * 2000 + b" HTTP/1.1\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 414 "), reply[:100])

    def test_huge_header_stream_is_cut_off(self):
        # A client that sends header fields without end: refused once past the bound, the
        # rest never read into memory.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            reply = b""
            try:
                for _ in range(1000):
                    s.sendall(b"X-Filler: " + b"f" * 100 + b"\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                while chunk := s.recv(65536):
                    reply += chunk
            except ConnectionResetError:
                pass
        self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 431 "), reply[:100])

    def test_slow_client_is_dropped(self):
        # one byte every 0.2 s: the whole request would take 6 s, the bound is 1 s
        request = b"GET /render.png?text=slow HTTP/1.1\r\n\r\n"
        start = time.monotonic()
        closed = False
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            try:
                for byte in request:
                    s.sendall(bytes([byte]))
                    time.sleep(0.2)
                    if time.monotonic() - start > 8:
                        break
            except (BrokenPipeError, ConnectionResetError):
                closed = True
            if not closed:
                s.settimeout(5)
                try:
                    closed = s.recv(100) == b""
                except ConnectionResetError:
                    closed = True
        took = time.monotonic() - start
        self.assertTrue(closed)
        self.assertLess(took, 5.5)

    def test_idle_connection_is_closed(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            start = time.monotonic()
            self.assertEqual(s.recv(100), b"")
            self.assertLess(time.monotonic() - start, 5)

    def test_client_that_does_not_read_is_dropped(self):
        # a big answer to a client with a tiny receive window that never reads
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.server.port))
        try:
            path = "/metrics"
            # pipelined requests whose answers pass the window and the server's send buffer
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode() * 400)
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline:
                if self.server.metric("solvina_connections") <= 1:
                    break
                time.sleep(0.2)
            self.assertLessEqual(self.server.metric("solvina_connections"), 1)
        finally:
            s.close()

    def test_connection_limit(self):
        # a server of its own, whose read time-out does not close the held connections
        s = Server("--max-connections", "8", "--read-timeout", "60")
        try:
            self.check_connection_limit(s)
        finally:
            self.assertEqual(s.stop(), 0)

    def check_connection_limit(self, server):
        # Each held connection is known to be counted once it has had an answer of its own: a
        # connection just closed (a request of the test's) may still be counted for a moment
        # on a busy machine, and refuse one of them; it is then opened again.
        def hold():
            deadline = time.monotonic() + 10
            while True:
                c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                c.sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = c.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                if head.startswith(b"HTTP/1.1 200 "):
                    return c
                c.close()
                self.assertLess(time.monotonic(), deadline, "a held connection was never taken")
                time.sleep(0.05)

        held = []
        try:
            for _ in range(8):
                held.append(hold())
            reply = server.raw(b"GET /healthz HTTP/1.1\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply[:100])
            self.assertIn(b"Retry-After: 1", reply)
        finally:
            for c in held:
                c.close()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if server.get("/healthz")[0] == 200:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(server.metric('solvina_rejections_total{reason="connections"}'), 1)


class MalformedTest(ServerCase):
    def test_malformed_requests_get_400(self):
        for request in (b"HELLO\r\n\r\n",
                        b"GET /healthz HTTP/9.9\r\n\r\n",
                        b"GET /healthz HTTP/1.1\r\nNo colon here\r\n\r\n",
                        b"POST /render HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
                        b"GET /he\x01lthz HTTP/1.1\r\n\r\n"):
            with self.subTest(request=request):
                reply = self.server.raw(request)
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:100])
                self.assertIn(b"Content-Type: text/plain", reply)
        self.assertEqual(self.server.get("/healthz")[0], 200)

    def test_huge_header_with_default_limits(self):
        reply = self.server.raw(b"GET /healthz HTTP/1.1\r\nX-Big: " + b"b" * 100000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:100])

    def test_pipelined_and_keep_alive_requests(self):
        reply = self.server.raw(b"GET /healthz HTTP/1.1\r\n\r\nGET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n")
        self.assertEqual(reply.count(b"HTTP/1.1 200 OK"), 2)


class BusyTest(unittest.TestCase):
    SLOW = dict(text="slow " * 40, size="300")

    def test_503_past_the_queue(self):
        s = Server("--threads", "1", "--queue", "1", "--max-pixels", "1000000000", "--max-text", "4096",
                   "--cache-mb", "0")
        try:
            results = []

            def fetch(i):
                results.append(s.get(query(text="%d " % i + self.SLOW["text"], size=self.SLOW["size"])))

            threads = [threading.Thread(target=fetch, args=(i,)) for i in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            statuses = sorted(r[0] for r in results)
            self.assertEqual(len(statuses), 6)
            self.assertIn(200, statuses)
            self.assertIn(503, statuses)
            self.assertEqual(set(statuses), {200, 503})
            for status, headers, _ in results:
                if status == 503:
                    self.assertEqual(headers["retry-after"], "1")
            self.assertGreaterEqual(s.metric('solvina_rejections_total{reason="queue"}'), 1)
        finally:
            self.assertEqual(s.stop(), 0)

    def test_idle_keep_alive_clients_hold_nothing(self):
        s = Server("--threads", "1")
        held = []
        try:
            for _ in range(200):
                held.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
            start = time.monotonic()
            self.assertEqual(s.get(query(text="past the idle ones"))[0], 200)
            self.assertLess(time.monotonic() - start, 5)
        finally:
            for c in held:
                c.close()
            self.assertEqual(s.stop(), 0)

    def test_sigterm_finishes_requests_in_flight(self):
        s = Server("--threads", "1", "--max-pixels", "1000000000", "--max-text", "4096", "--cache-mb", "0")
        results = []

        def fetch(i):
            try:
                results.append(s.get(query(text="%d " % i + self.SLOW["text"], size=self.SLOW["size"]), timeout=120))
            except OSError as e:
                results.append((None, {}, repr(e)))

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and s.metric("solvina_queue_length") < 2:
            time.sleep(0.01)
        s.proc.send_signal(signal.SIGTERM)
        for t in threads:
            t.join(60)
        self.assertEqual(s.stop(None), 0)
        self.assertEqual(len(results), 3)
        for status, headers, data in results:
            self.assertEqual(status, 200, data)
            self.assertEqual(headers.get("connection"), "close")
            png_chunks(data)  # a whole PNG
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", s.port), timeout=2).close()

    def test_out_of_file_handles_waits_rather_than_spins(self):
        # 40 handles in all: the clients below take every one that is left, and accepting
        # fails until they go.
        with open(SOLVINA, "rb") as f:
            if b"__ubsan_handle" in f.read():
                # UBSan checks a pointer by writing its memory into a pipe, which it cannot
                # open here, and then reports the pointer as bad.
                self.skipTest("the sanitizer run time needs file handles of its own")
        s = Server("--threads", "1", files=40)
        held = []
        try:
            for _ in range(60):
                held.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
            time.sleep(0.3)

            def cpu_seconds():
                with open("/proc/%d/stat" % s.proc.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

            before = cpu_seconds()
            time.sleep(1.0)
            self.assertLess(cpu_seconds() - before, 0.3)
            for c in held:
                c.close()
            held = []
            deadline = time.monotonic() + 10
            status = None
            while time.monotonic() < deadline:
                try:
                    status = s.get("/healthz")[0]
                    break
                except OSError:
                    time.sleep(0.1)
            self.assertEqual(status, 200)
        finally:
            for c in held:
                c.close()
            self.assertEqual(s.stop(), 0)

    def test_stop_answers_a_request_that_has_begun_to_arrive(self):
        s = Server()
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as idle, \
                socket.create_connection(("127.0.0.1", s.port), timeout=10) as started:
            started.sendall(b"GET /render.png?text=late HTTP/1.1\r\n")
            deadline = time.monotonic() + 5
            while s.metric("solvina_connections") < 3 and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.1)  # the partial request is in the server's hands
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(idle.recv(100), b"")  # closed at once
            started.sendall(b"Host: x\r\n\r\n")
            reply = b""
            while chunk := started.recv(65536):
                reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK"), reply[:100])
        self.assertIn(b"Connection: close", reply)
        png_chunks(reply[reply.index(b"\r\n\r\n") + 4:])
        self.assertEqual(s.stop(None), 0)

    def test_one_worker_per_core_it_may_run_on(self):
        cores = sorted(os.sched_getaffinity(0))[:2]
        s = Server(cores=cores)
        try:
            # the I/O thread and a render worker per core
            self.assertEqual(len(os.listdir("/proc/%d/task" % s.proc.pid)), 1 + len(cores))
        finally:
            self.assertEqual(s.stop(), 0)

    def test_sigint_stops_too(self):
        s = Server()
        self.assertEqual(s.get("/healthz")[0], 200)
        self.assertEqual(s.stop(signal.SIGINT), 0)


class SiteTest(unittest.TestCase):
    def test_site_files_with_their_types(self):
        with tempfile.TemporaryDirectory() as root:
            site = os.path.join(root, "site")
            os.makedirs(os.path.join(site, "sub"))
            files = {"index.html": "text/html; charset=utf-8", "page.js": "text/javascript; charset=utf-8",
                     "app.wasm": "application/wasm", "sub/style.css": "text/css; charset=utf-8",
                     "data.bin": "application/octet-stream", "sub/index.html": "text/html; charset=utf-8"}
            for name in files:
                with open(os.path.join(site, name), "wb") as f:
                    f.write(b"content of " + name.encode())
            with open(os.path.join(root, "secret.txt"), "w") as f:
                f.write("secret")
            os.symlink(os.path.join(root, "secret.txt"), os.path.join(site, "link.txt"))
            s = Server("--site", site)
            try:
                for name, kind in files.items():
                    with self.subTest(name=name):
                        status, headers, body = s.get("/" + name)
                        self.assertEqual(status, 200)
                        self.assertEqual(headers["content-type"], kind)
                        self.assertEqual(body, b"content of " + name.encode())
                status, headers, body = s.request("HEAD", "/page.js")
                self.assertEqual((status, body), (200, b""))
                self.assertEqual(int(headers["content-length"]), len(b"content of page.js"))
                self.assertEqual(s.get("/")[2], b"content of index.html")
                self.assertEqual(s.get("/sub/")[2], b"content of sub/index.html")
                self.assertEqual(s.get("/sub/%73tyle.css")[0], 200)
                for path in ("/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "/link.txt",
                             "/missing.html", "/sub"):
                    with self.subTest(path=path):
                        self.assertEqual(s.get(path)[0], 404)
                self.assertEqual(s.request("POST", "/index.html", b"")[0], 405)
                self.assertEqual(s.get(query(text="still renders"))[0], 200)
            finally:
                self.assertEqual(s.stop(), 0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


HAPROXY_CONFIG = """
global
    maxconn 512
defaults
    mode http
    timeout connect 1s
    timeout client 20s
    timeout server 20s
    retries 3
    option redispatch
    retry-on all-retryable-errors
frontend front
    bind 127.0.0.1:{port}
    http-response set-header X-Balancer haproxy
    default_backend renderers
backend renderers
    balance roundrobin
    option httpchk GET /healthz
    http-check expect status 200
    server a 127.0.0.1:{a} check inter 100ms fall 1 rise 2
    server b 127.0.0.1:{b} check inter 100ms fall 1 rise 2
"""


class FailoverTest(unittest.TestCase):
    """Two instances behind HAProxy: one stops mid-run and every request still gets its file."""

    REQUESTS = 400
    CLIENTS = 4

    @staticmethod
    def wait_for_balancer(proxy, port):
        """True once HAProxy itself answers on Port (its header says so)."""
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline and proxy.poll() is None:
            try:
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                c.request("GET", "/healthz")
                r = c.getresponse()
                r.read()
                c.close()
                if r.status == 200 and r.getheader("X-Balancer") == "haproxy":
                    return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    @staticmethod
    def stop_balancer(proxy):
        proxy.terminate()
        try:
            proxy.wait(20)
        except subprocess.TimeoutExpired:
            proxy.kill()
            proxy.wait()

    def test_every_request_gets_its_file_when_one_instance_stops(self):
        haproxy = "/usr/sbin/haproxy"
        if not os.access(haproxy, os.X_OK):
            self.skipTest("haproxy is not installed")
        a, b = Server(), Server()
        proxy = None
        try:
            with tempfile.TemporaryDirectory() as d:
                # A port found free may be taken before HAProxy binds it: then another one.
                for _ in range(5):
                    port = free_port()
                    config = os.path.join(d, "haproxy.cfg")
                    with open(config, "w") as f:
                        f.write(HAPROXY_CONFIG.format(port=port, a=a.port, b=b.port))
                    proxy = subprocess.Popen([haproxy, "-db", "-f", config], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                    if self.wait_for_balancer(proxy, port):
                        break
                    self.stop_balancer(proxy)
                    proxy = None
                self.assertIsNotNone(proxy, "haproxy did not start")
                expected = without_time(render_cli("failover 7"))
                done = []
                failures = []
                lock = threading.Lock()

                def client(k):
                    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
                    for i in range(k, self.REQUESTS, self.CLIENTS):
                        text = "failover %d" % i
                        try:
                            if i % 5 == 0:
                                c.request("POST", "/render", json.dumps({"text": text}))
                            else:
                                c.request("GET", query(text=text))
                            r = c.getresponse()
                            data = r.read()
                            ok = r.status == 200 and png_chunks(data)
                            if i == 7 and without_time(data) != expected:
                                ok = False
                        except (OSError, http.client.HTTPException, AssertionError) as e:
                            ok, data = False, repr(e).encode()
                            c.close()
                            c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
                        with lock:
                            done.append(i)
                            if not ok:
                                failures.append((i, data[:200]))
                    c.close()

                threads = [threading.Thread(target=client, args=(k,)) for k in range(self.CLIENTS)]
                for t in threads:
                    t.start()
                deadline = time.monotonic() + 30
                while len(done) < self.REQUESTS // 3 and time.monotonic() < deadline:
                    time.sleep(0.01)
                served_by_a = a.metric('solvina_requests_total{status="200"}')
                self.assertEqual(a.stop(), 0)
                for t in threads:
                    t.join(120)
                self.assertEqual(failures, [])
                self.assertEqual(sorted(done), list(range(self.REQUESTS)))
                self.assertGreater(served_by_a, 0)
                self.assertGreater(b.metric('solvina_requests_total{status="200"}'), self.REQUESTS // 3)
        finally:
            if proxy is not None:
                self.stop_balancer(proxy)
            if a.proc.poll() is None:
                a.stop()
            self.assertEqual(b.stop(), 0)


if __name__ == "__main__":
    SOLVINA = sys.argv[1]
    run = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]], exit=False).result
    if not run.wasSuccessful():
        sys.exit(1)
    # 77: every test skipped (CTest's SKIP_RETURN_CODE), so that a missing tool is not a pass
    sys.exit(77 if run.testsRun and len(run.skipped) == run.testsRun else 0)
