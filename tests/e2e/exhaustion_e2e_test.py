"""Attacks that try to use up the hub's memory, without logging in, while a receiver keeps
polling: the hub stays within its memory budget, refuses what does not fit at once, and
keeps answering the receiver."""
import multiprocessing
import os
import resource
import select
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
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def start_hub_with_address_space(work, limit):
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        return hubtest.Hub(work)
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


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
        hub = start_hub_with_address_space(work, ADDRESS_SPACE).wait_ready()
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


if __name__ == "__main__":
    hubtest.main()
