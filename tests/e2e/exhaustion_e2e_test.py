"""Attacks that try to use up the hub's memory or its connections, without logging in, while
a receiver keeps polling: the hub stays within its memory budget and refuses what does not
fit at once; one client cannot take every connection; the receiver keeps being answered."""
import http.client
import multiprocessing
import os
import resource
import select
import selectors
import socket
import statistics
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

MIB = 1 << 20
BUDGET = 64 * MIB           # what request bodies and parsed JSON may hold at once
ADDRESS_SPACE = 2 << 30     # the hub's RLIMIT_AS: the attack once aborted it under this
ATTACKERS = 168
ATTACK_SECONDS = 10
POLL_EVERY = 0.25
RECEIVER = "127.0.0.2"
TRADES = [(101, "EURUSD", 0.1, "buy"), (102, "XAUUSD", 1.0, "sell")]
SERVED = b"101,EURUSD,0.1,buy|102,XAUUSD,1.0,sell"
# A 9.9 MB JSON array: about 195 MB once parsed, when it was parsed.
ARRAY = b"[" + b"1," * 4_949_999 + b"1]"


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def attack(attackers, seconds, results):
    """Runs `attackers` (source, path) for `seconds` in this process; puts the statuses."""
    stop = threading.Event()
    threads = [Attacker(source, path, stop) for source, path in attackers]
    for thread in threads:
        thread.start()
    time.sleep(seconds)
    stop.set()
    statuses = {}
    for thread in threads:
        thread.join(30)
        for status, count in thread.statuses.items():
            statuses[status] = statuses.get(status, 0) + count
    results.put(statuses)


class Attacker(threading.Thread):
    """Posts ARRAY again and again from `source` to `path` until stopped, giving up on a
    body as soon as the hub answers; counts the statuses it got."""

    def __init__(self, source, path, stop):
        super().__init__(daemon=True)
        self.source, self.path, self.stop = source, path, stop
        self.statuses = {}

    def run(self):
        head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % (self.path, hubtest.HOST_ADDRESS,
                                                len(ARRAY))).encode()
        while not self.stop.is_set():
            try:
                status = self.post_once(head)
            except OSError:
                status = "closed"
            self.statuses[status] = self.statuses.get(status, 0) + 1

    def post_once(self, head):
        with hubtest.raw_connect(self.source, timeout=30) as sock:
            sock.sendall(head)
            body, reply = memoryview(ARRAY), b""
            while not self.stop.is_set():
                readable, writable, _ = select.select([sock], [sock] if body else [], [], 0.5)
                if readable:
                    chunk = sock.recv(65536)
                    if not chunk:
                        return hubtest.status_of(reply) or "closed"
                    reply += chunk
                    if b"\r\n" in reply:
                        return hubtest.status_of(reply)
                if writable:
                    body = body[sock.send(body[:MIB]):]
            return "stopped"


# AddressSanitizer reserves terabytes of address space and adds its own memory, so the
# sanitized run (test.sh sets QUILLET_SANITIZED) cannot take the limit or the figures.
@unittest.skipIf(os.environ.get("QUILLET_SANITIZED") == "1",
                 "the sanitizers' own memory hides the hub's")
class MemoryExhaustionTest(hubtest.HubTestCase):
    def test_big_json_bodies_without_login_stay_within_the_budget(self):
        work = hubtest.make_workdir()
        hubtest.seed(work, ("Main", 7001, "pw"), [("Slave", 8001)], TRADES)
        hub = hubtest.Hub(work, limits={resource.RLIMIT_AS: (ADDRESS_SPACE, ADDRESS_SPACE)})
        hub.wait_ready()
        pid = hub.proc.pid
        self.assertTrue(hubtest.wait_until(lambda: self.poll()[1] == SERVED, 5))
        before = status_kb(pid, "VmHWM") * 1024
        # Strangers at /login, whose body is parsed before anything else; the hub's own
        # address at /accounts/add, admitted, whose body is parsed after admission. In a
        # process of their own, so the receiver's timing is not theirs.
        attackers = [("127.0.0.%d" % (10 + i % 8), "/login") for i in range(ATTACKERS - 28)]
        attackers += [(hubtest.HOST_ADDRESS, "/accounts/add")] * 28
        results = multiprocessing.Queue()
        attack_process = multiprocessing.Process(target=attack,
                                                 args=(attackers, ATTACK_SECONDS, results))
        attack_process.start()
        polls = []
        end = time.time() + ATTACK_SECONDS
        while time.time() < end and hub.proc.poll() is None:
            started = time.time()
            try:
                status, body = self.poll()
            except OSError as e:
                status, body = repr(e), b""
            polls.append((time.time() - started, status, body))
            time.sleep(max(0, POLL_EVERY - (time.time() - started)))
        alive = hub.proc.poll() is None
        peak = status_kb(pid, "VmHWM") * 1024 if alive else None
        statuses = results.get(timeout=60)
        attack_process.join(30)
        latencies = sorted(seconds for seconds, _, _ in polls)
        print("attack replies: %s" % statuses)
        print("receiver: %d polls, median %.1f ms, p95 %.1f ms, max %.1f ms" % (
            len(polls), statistics.median(latencies) * 1000,
            latencies[int(len(latencies) * 0.95)] * 1000, latencies[-1] * 1000))
        self.assertTrue(alive, "the hub ended: %s" % hub.stderr()[-5:])
        print("hub memory: VmHWM %.1f MiB before, %.1f MiB after (budget %d MiB)" % (
            before / MIB, peak / MIB, BUDGET // MIB))
        # Beyond the budget only what every connection holds anyway: its buffers and the
        # pages the allocator keeps.
        self.assertLess(peak - before, BUDGET + 32 * MIB)
        self.assertEqual([p for p in polls if p[1:] != (200, SERVED)], [])
        self.assertGreaterEqual(len(polls), ATTACK_SECONDS / POLL_EVERY * 0.8)
        self.assertLess(statistics.median(latencies), 0.05)
        self.assertGreater(statuses.get(503, 0), 0)
        self.assertEqual(set(statuses) - {503, "stopped"}, set(), statuses)
        hub.stop()

    def test_an_allocation_that_fails_ends_one_request_not_the_hub(self):
        """Memory the system refuses (here an address-space limit just above what the hub
        holds) fails the request that asked for it; the hub serves the next ones."""
        work = hubtest.make_workdir()
        hubtest.seed(work, ("Main", 7001, "pw"), [("Slave", 8001)], TRADES)
        hub = hubtest.Hub(work).wait_ready()
        pid = hub.proc.pid
        self.assertTrue(hubtest.wait_until(lambda: self.poll()[1] == SERVED, 5))
        limits = resource.prlimit(pid, resource.RLIMIT_AS)
        resource.prlimit(pid, resource.RLIMIT_AS,
                         (status_kb(pid, "VmSize") * 1024 + 4 * MIB, limits[1]))
        try:
            head = ("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: %d\r\n\r\n" % len(ARRAY)).encode()
            for _ in range(3):
                reply = self.post_cut_short(head + ARRAY)
                self.assertIn(hubtest.status_of(reply), (None, 500, 503), reply[:200])
                self.assertIsNone(hub.proc.poll(), hub.stderr()[-5:])
                self.assertEqual(self.poll(), (200, SERVED))
        finally:
            resource.prlimit(pid, resource.RLIMIT_AS, limits)
        self.assertEqual(self.poll(), (200, SERVED))
        # Each failed body gave its share of the budget back: one as large from the same
        # address fits again (two would not fit one address's share).
        form = b"master_number=7001&password=wrong&trade_str=" + b"1" * (len(ARRAY) - 50)
        status, _, body = hubtest.request(
            "POST", "/api-add-orders", form,
            {"Content-Type": "application/x-www-form-urlencoded"}, source="127.0.0.9")
        self.assertEqual((status, body), (200, b"not_allowed"))
        print("\n".join(line for line in hub.stderr() if "bad_alloc" in line))
        self.assertTrue(any("std::bad_alloc" in line for line in hub.stderr()))
        self.assertEqual(hub.stop(), 0)

    @staticmethod
    def post_cut_short(data):
        """Sends `data`, which the hub may cut short; gives what it answered, if anything."""
        with hubtest.raw_connect("127.0.0.9", timeout=10) as sock:
            try:
                sock.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                return hubtest.read_until_closed(sock, 10)[0]
            except OSError:
                return b""

    def poll(self):
        status, _, body = hubtest.request("GET", "/api-master-orders?slave_number=8001",
                                          source=RECEIVER, timeout=5)
        return status, body


# The start of a request whose header never ends.
UNFINISHED = b"GET /api-slave-account HTTP/1.1\r\nHost: 10.77.0.2\r\nX-Slow: "


def hold_unfinished_headers(count, seconds, results):
    """Keeps `count` connections from 127.0.0.1 holding an unfinished header for `seconds`,
    opening a new one for every one the hub closes; puts how many it had to reopen."""
    sel = selectors.DefaultSelector()

    def open_one():
        try:
            sock = hubtest.raw_connect("127.0.0.1", timeout=2)
            sock.sendall(UNFINISHED)
        except OSError:
            return False
        sock.setblocking(False)
        sel.register(sock, selectors.EVENT_READ)
        return True

    for _ in range(count):
        open_one()
    reopened, end = 0, time.time() + seconds
    while time.time() < end:
        for key, _ in sel.select(0.05):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                reopened += open_one()
    results.put(reopened)


def raise_own_open_files(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        raise unittest.SkipTest("open-file limit %d is below %d" % (hard, wanted))
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))


@unittest.skipIf(os.environ.get("QUILLET_SANITIZED") == "1",
                 "sanitizers cannot work in a process without free descriptors")
class ConnectionExhaustionTest(hubtest.HubTestCase):
    OPEN_FILES = 1024  # the hub's limit here: about 770 connections fill it

    def setUp(self):
        raise_own_open_files(16384)
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, ("Main", 7001, "pw"), [("Slave", 8001)], TRADES)

    def test_unfinished_headers_from_one_address_keep_no_receiver_out(self):
        """One address keeps 3000 unfinished headers open, far more than the hub's
        connections, reopening each one the hub closes. Two receivers poll from other
        addresses: one on a new connection each time, one on a connection kept alive."""
        limit = (self.OPEN_FILES, self.OPEN_FILES)
        hub = hubtest.Hub(self.work, limits={resource.RLIMIT_NOFILE: limit}).wait_ready()
        self.assertTrue(hubtest.wait_until(lambda: poll()[1] == SERVED, 5))
        kept = http.client.HTTPConnection("127.0.0.1", 80, timeout=5,
                                          source_address=(KEPT_ALIVE_RECEIVER, 0))
        self.assertEqual(poll_on(kept), (200, SERVED))
        kept_port = kept.sock.getsockname()[1]
        results = multiprocessing.Queue()
        attacker = multiprocessing.Process(target=hold_unfinished_headers,
                                           args=(3000, ATTACK_SECONDS, results))
        attacker.start()
        time.sleep(1)  # let the flood fill the hub first
        polls, kept_polls = [], []
        end = time.time() + ATTACK_SECONDS - 2
        while time.time() < end:
            started = time.time()
            polls.append(timed(poll))
            kept_polls.append(timed(lambda: poll_on(kept)))
            if kept.sock is None or kept.sock.getsockname()[1] != kept_port:
                kept_polls.append((0, "the kept-alive connection was closed", b""))
                kept.close()
                kept = http.client.HTTPConnection("127.0.0.1", 80, timeout=5,
                                                  source_address=(KEPT_ALIVE_RECEIVER, 0))
                kept_port = None
            time.sleep(max(0, POLL_EVERY - (time.time() - started)))
        kept.close()
        reopened = results.get(timeout=60)
        attacker.join(30)
        print("attacker reopened %d connections the hub closed" % reopened)
        for name, made in (("new connections", polls), ("kept alive", kept_polls)):
            latencies = sorted(seconds for seconds, _, _ in made)
            print("receiver on %s: %d polls, median %.1f ms, p95 %.1f ms, max %.1f ms" % (
                name, len(made), statistics.median(latencies) * 1000,
                latencies[int(len(latencies) * 0.95)] * 1000, latencies[-1] * 1000))
            self.assertEqual([p for p in made if p[1:] != (200, SERVED)], [], name)
            self.assertLess(statistics.median(latencies), 0.05, name)
        self.assertIsNone(hub.proc.poll())
        self.assertGreater(reopened, 0)
        hub.stop()

    def test_one_address_holds_at_most_two_thousand_connections(self):
        hub = hubtest.Hub(self.work).wait_ready()
        flood = [hubtest.raw_connect("127.0.0.1") for _ in range(2100)]
        self.assertEqual(poll(), (200, SERVED))  # another address is served meanwhile
        time.sleep(0.5)
        ready = select.poll()
        for sock in flood:
            ready.register(sock, select.POLLIN)
        closed = len(ready.poll(0))  # nothing was sent, so readable means ended
        print("of 2100 connections from one address the hub closed %d at once" % closed)
        self.assertEqual(closed, 100)
        for sock in flood:
            sock.close()
        hub.stop()


KEPT_ALIVE_RECEIVER = "127.0.0.3"
POLL_PATH = "/api-master-orders?slave_number=8001"


def poll():
    status, _, body = hubtest.request("GET", POLL_PATH, source=RECEIVER, timeout=5)
    return status, body


def poll_on(connection):
    connection.request("GET", POLL_PATH)
    reply = connection.getresponse()
    return reply.status, reply.read()


def timed(ask):
    """(seconds taken, status, body) of `ask`, an OSError standing in as the status."""
    started = time.time()
    try:
        status, body = ask()
    except (OSError, http.client.HTTPException) as e:
        status, body = repr(e), b""
    return (time.time() - started, status, body)


if __name__ == "__main__":
    hubtest.main()
