"""Hostile HTTP clients on raw sockets against the real hub: broken requests are refused
and closed, slow and idle clients are cut off at the server's timeouts, and other clients
are answered quickly all the while."""
import os
import resource
import selectors
import socket
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

HEADER_TIMEOUT = 15  # the server's header and keep-alive idle limit, seconds
BODY_TIMEOUT = 60    # the server's limit for reading a body, seconds
SLACK = 2.0          # scheduling and the server's timer granularity
IDLE_CONNECTIONS = 3000
QUICK = 0.2          # what "answered quickly" means for a bystander, seconds
BYSTANDER = "127.0.0.2"

MALFORMED = [
    b"GARBAGE\r\n\r\n",
    b"GET\r\n\r\n",
    b"GET /api-slave-account\r\n\r\n",
    b"GET /api-slave-account HTTP/1.1 extra\r\n\r\n",
    b"GET /api-slave-account HTTP/1.1\r\nHost x\r\n\r\n",
    b"GET /api-slave-account HTTP/1.1\r\nHo st: x\r\n\r\n",
    b"GET /api-\x00slave HTTP/1.1\r\n\r\n",
    b"GET /api-slave-account HTTP/1.1\n\n",
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  # a TLS hello on the plain port
    b"POST /api-add-orders HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
    b"POST /api-add-orders HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    b"POST /api-add-orders HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
]

OVERSIZED = [
    b"GET /api-slave-account HTTP/1.1\r\nX-Big: " + b"a" * (17 * 1024) + b"\r\n\r\n",
    b"GET /api-slave-account HTTP/1.1\r\n" + b"".join(
        b"X-H%d: %s\r\n" % (i, b"b" * 100) for i in range(200)) + b"\r\n",
    b"GET /" + b"c" * (20 * 1024) + b" HTTP/1.1\r\n\r\n",
]

CHUNKED = b"POST /api-add-orders HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" \
          b"Content-Type: application/x-www-form-urlencoded\r\n\r\n"
BAD_CHUNKS = [
    CHUNKED + b"ZZ\r\ntrade_str=1\r\n0\r\n\r\n",
    CHUNKED + b"-5\r\nhello\r\n0\r\n\r\n",
    CHUNKED + b"ffffffffffffffffffffffff\r\nhello\r\n0\r\n\r\n",
    CHUNKED + b"5\r\nhelloXX0\r\n\r\n",
    CHUNKED + b"5 5\r\nhello\r\n0\r\n\r\n",
]


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            raise unittest.SkipTest("open-file limit %d is below %d" % (hard, wanted))
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def bystander_latency():
    start = time.time()
    status, _, _ = hubtest.request("GET", "/api-slave-account", source=BYSTANDER, timeout=5)
    assert status == 200, status
    return time.time() - start


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The sanitizers check memory through a pipe of their own and misreport once the hub has
# no descriptor left, so the sanitized run (test.sh sets QUILLET_SANITIZED) skips this.
@unittest.skipIf(os.environ.get("QUILLET_SANITIZED") == "1",
                 "sanitizers cannot work in a process without free descriptors")
class DescriptorExhaustionTest(unittest.TestCase):
    LIMIT = 256  # the hub's open-file limit here, so a few hundred connections exhaust it

    def test_more_connections_than_descriptors(self):
        raise_open_file_limit(4 * self.LIMIT)
        # Hard as well as soft: the hub raises its soft limit to the hard one itself.
        limit = {resource.RLIMIT_NOFILE: (self.LIMIT, self.LIMIT)}
        hub = hubtest.Hub(hubtest.make_workdir(), limits=limit).wait_ready()
        try:
            flood = [hubtest.raw_connect() for _ in range(2 * self.LIMIT)]
            time.sleep(0.5)
            before, start = cpu_seconds(hub.proc.pid), time.time()
            time.sleep(2)
            busy = (cpu_seconds(hub.proc.pid) - before) / (time.time() - start)
            print("hub CPU while out of descriptors: %.2f cores" % busy)
            # Accepting fails while no descriptor is free; retrying at once would spin.
            self.assertLess(busy, 0.3)
            for sock in flood:
                sock.close()
            recovered = hubtest.wait_until(lambda: bystander_latency() < QUICK, 5)
            self.assertTrue(recovered)
            self.assertIsNone(hub.proc.poll())
        finally:
            hub.stop()


class HostileHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The hub inherits the limit, so it can hold every idle connection at once.
        raise_open_file_limit(2 * IDLE_CONNECTIONS + 1000)
        cls.hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.hub.stop()

    def tearDown(self):
        self.assertIsNone(self.hub.proc.poll(), self.hub.stderr()[-20:])
        self.assertLess(bystander_latency(), QUICK)

    def assert_refused(self, cases, statuses):
        for raw in cases:
            with self.subTest(raw[:60]):
                reply, closed_after = hubtest.raw_exchange(raw, limit=HEADER_TIMEOUT + SLACK)
                self.assertIn(hubtest.status_of(reply), statuses, reply[:200])
                # A refusal ends the connection after a short linger, long before the
                # header timeout.
                self.assertIsNotNone(closed_after)
                self.assertLess(closed_after, 3.0)

    def test_malformed_requests_are_refused_and_closed(self):
        self.assert_refused(MALFORMED, (400,))

    def test_oversized_headers_are_refused(self):
        self.assert_refused(OVERSIZED, (400, 414, 431))

    def test_bad_chunk_sizes_are_refused(self):
        self.assert_refused(BAD_CHUNKS, (400, 413))

    def test_deeply_nested_json_is_refused(self):
        deep = b"[" * 100_000 + b"]" * 100_000
        cases = [  # path, body, whose request, status
            ("/login", deep, "127.0.0.1", 422),
            ("/login", b'{"totp":' + b"[" * 1_000_000 + b"]" * 1_000_000 + b"}", "127.0.0.1",
             422),
            ("/accounts/add", b'{"name":' + deep + b',"account_number":5}', hubtest.HOST_ADDRESS,
             500),
            ("/toggle-all-accounts", b'{"toggleState":' + deep + b"}", hubtest.HOST_ADDRESS,
             500),
            ("/master-account/add", b'{"name":' + deep + b"}", hubtest.HOST_ADDRESS, 422)]
        for path, body, source, expected in cases:
            with self.subTest(path=path, size=len(body)):
                status, _, reply = hubtest.request("POST", path, body,
                                                   {"Content-Type": "application/json"},
                                                   source=source)
                self.assertEqual(status, expected, reply[:200])
                self.assertIn(b"nest", reply)

    def test_slow_and_idle_clients_are_cut_off_while_others_are_served(self):
        """One attack of every slow kind at once, so the 60-second body limit is waited
        for only once."""
        sel = selectors.DefaultSelector()
        kinds = {}
        start = time.time()

        def open_client(kind, first_bytes=b"", source="127.0.0.1"):
            sock = hubtest.raw_connect(source)
            if first_bytes:
                sock.sendall(first_bytes)
            sock.setblocking(False)
            sel.register(sock, selectors.EVENT_READ)
            kinds[sock] = [kind, time.time(), b""]
            return sock

        # From three addresses: one may hold no more than 2000 connections.
        for i in range(IDLE_CONNECTIONS):
            open_client("idle", source="127.0.0.%d" % (3 + i % 3))
        header_trickle = open_client("header one byte a second",
                                     b"GET /api-slave-account HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        body_post = b"POST /api-add-orders HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n" \
                    b"Content-Type: application/x-www-form-urlencoded\r\n\r\n"
        body_trickle = open_client("body one byte a second", body_post)
        open_client("body shorter than announced", body_post + b"trade_str=")
        open_client("idle after a reply",
                    b"GET /api-slave-account HTTP/1.1\r\nHost: x\r\n\r\n")
        print("opened %d connections in %.1f s" % (len(kinds), time.time() - start))
        trickled = {header_trickle: b"a" * 100, body_trickle: b"b" * 1000}
        closed, latencies = {}, []
        next_byte = next_probe = time.time()
        end = start + BODY_TIMEOUT + 3 * SLACK
        while time.time() < end and len(closed) < len(kinds):
            for key, _ in sel.select(timeout=0.05):
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except (ConnectionResetError, BlockingIOError):
                    data = b""
                if data:
                    kinds[sock][2] += data
                    continue
                closed[sock] = time.time() - kinds[sock][1]
                sel.unregister(sock)
            now = time.time()
            if now >= next_byte:
                next_byte += 1
                for sock, rest in trickled.items():
                    if sock not in closed and rest:
                        try:
                            sock.send(rest[:1])
                        except OSError:
                            pass
                        trickled[sock] = rest[1:]
            if now >= next_probe:
                next_probe += 0.25
                latencies.append(bystander_latency())
        for sock in kinds:
            sock.close()

        by_kind = {}
        for sock, (kind, _, data) in kinds.items():
            by_kind.setdefault(kind, []).append((closed.get(sock), data))
        for kind, results in by_kind.items():
            times = [t for t, _ in results if t is not None]
            print("%s: %d of %d closed, after %.1f to %.1f s" % (
                kind, len(times), len(results), min(times, default=-1), max(times, default=-1)))
        print("bystander GET /api-slave-account during the attack: %d probes, median %.1f ms, "
              "max %.1f ms" % (len(latencies), statistics.median(latencies) * 1000,
                               max(latencies) * 1000))

        limits = {"idle": HEADER_TIMEOUT, "header one byte a second": HEADER_TIMEOUT,
                  "idle after a reply": HEADER_TIMEOUT, "body one byte a second": BODY_TIMEOUT,
                  "body shorter than announced": BODY_TIMEOUT}
        for kind, results in by_kind.items():
            with self.subTest(kind):
                for closed_after, data in results:
                    self.assertIsNotNone(closed_after, "never closed")
                    self.assertLess(closed_after, limits[kind] + SLACK)
                    if kind == "idle after a reply":
                        self.assertEqual(hubtest.status_of(data), 200)
                        self.assertGreater(closed_after, HEADER_TIMEOUT - SLACK)
                    else:  # nothing to answer: no request ever arrived whole
                        self.assertIn(hubtest.status_of(data), (None, 400, 408), data[:100])
        self.assertGreater(len(latencies), 100)
        # Judged on the 95th percentile: one probe can lose a scheduling slice on a busy
        # machine, while a hub held up by the attack would be slow on most of them.
        ordered = sorted(latencies)
        self.assertLess(ordered[int(len(ordered) * 0.95)], QUICK)
        self.assertLess(statistics.median(latencies), QUICK / 4)


if __name__ == "__main__":
    hubtest.main()
