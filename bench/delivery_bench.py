"""Instant delivery: 1000 receivers wait at the real quillet-hub with the version they hold
(GET /api-master-orders?...&version=<n>&wait=25000) while one sender posts changed lists.
Runs in a private network namespace (as root).

For each post: from the post answered to the last receiver answered with the new list
(negative when every waiter was answered before the sender was), p50 and p99 over the
posts; every reply checked: its list must be one the table held while the request was
open (none stale or invented), no receiver may miss a list (none lost), no waiter may be
answered with the list it already held, and the version header must be the digest of the
body. Also the hub's CPU while every receiver waits and nothing happens.

The receivers run in client processes with one epoll loop each. Every reply's time, the
sender's included, is the kernel's receive timestamp of its bytes (SO_TIMESTAMPNS), so how
late a busy client process gets to read a reply does not count; all times are wall-clock.

Usage: delivery_bench.py [posts]"""
import multiprocessing
import os
import pickle
import random
import selectors
import shutil
import socket
import struct
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import load_test  # noqa: E402

RECEIVERS = 1000
WORKERS = 10
POSTS = 500
WAIT_MS = 25000
IDLE_S = 5
GAP_S = (0.15, 0.25)  # between posts: far longer than a delivery, so each list reaches all
SEED_TRADES = 30


def version_of(body):
    """The hub's version of a served text: 64-bit FNV-1a, halved to stay below 2**63."""
    h = 14695981039346656037
    for byte in body:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h >> 1


TIMESTAMP_SPACE = socket.CMSG_SPACE(16)
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value; Python 3.11 lacks it


def timestamped(sock):
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    return sock


def recv_stamped(sock):
    """(bytes, the kernel's wall-clock receive time of them) from a timestamped socket."""
    data, ancillary, _, _ = sock.recvmsg(65536, TIMESTAMP_SPACE)
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:  # SCM_ equals SO_
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            return data, seconds + nanoseconds / 1e9
    return data, time.time()


class Receiver:
    """One keep-alive connection that asks again, with the version it got, as soon as a
    reply comes."""

    def __init__(self, number):
        self.number, self.version, self.buffer = number, None, b""
        self.sock = timestamped(socket.create_connection(("127.0.0.1", 80), timeout=30))
        self.sock.setblocking(False)
        self.sent = 0.0
        # (sent, answered: when its last bytes came, body, version header, version held,
        # status line)
        self.replies = []

    def ask(self):
        path = "/api-master-orders?slave_number=%d" % self.number
        if self.version is not None:
            path += "&version=%d&wait=%d" % (self.version, WAIT_MS)
        self.sent = time.time()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())

    def take(self, data, answered):
        """Adds received bytes; gives True when a whole reply is in (and recorded)."""
        self.buffer += data
        head_end = self.buffer.find(b"\r\n\r\n")
        if head_end < 0:
            return False
        head = self.buffer[:head_end].split(b"\r\n")
        fields = {k.strip().lower(): v.strip() for k, _, v in
                  (line.partition(b":") for line in head[1:])}
        length = int(fields.get(b"content-length", b"0"))
        if len(self.buffer) < head_end + 4 + length:
            return False
        body = self.buffer[head_end + 4:head_end + 4 + length]
        self.buffer = self.buffer[head_end + 4 + length:]
        header = fields.get(b"x-trades-version")
        version = int(header) if header else None
        self.replies.append((self.sent, answered, body, version, self.version,
                             head[0].decode("latin-1")))
        self.version = version
        return True


def receiver_worker(numbers, ready, go, stop, out_path):
    """A client process: its receivers ask once without a version, then wait with the one
    they got until `stop`; the replies go to `out_path`."""
    sel = selectors.DefaultSelector()
    receivers = [Receiver(n) for n in numbers]
    for r in receivers:
        sel.register(r.sock, selectors.EVENT_READ, r)
    go.wait()
    for r in receivers:
        r.ask()
    first = 0
    while not stop.is_set():
        for key, _ in sel.select(0.2):
            r = key.data
            data, answered = recv_stamped(r.sock)
            if not data:
                raise RuntimeError("the hub closed a receiver's connection")
            if r.take(data, answered):
                if len(r.replies) == 1:
                    first += 1
                    if first == len(receivers):
                        ready.set()
                r.ask()
    for r in receivers:
        r.sock.close()
    with open(out_path, "wb") as f:
        pickle.dump([r.replies for r in receivers], f)


class Sender:
    """The sender's keep-alive connection; a post's answer time is the kernel's receive
    time of the reply."""

    def __init__(self):
        self.sock = timestamped(socket.create_connection(("127.0.0.1", 80), timeout=30))

    def post(self, positions):
        body = urllib.parse.urlencode({"trade_str": benchlib.sent_text(positions),
                                       "master_number": str(benchlib.MASTER_NUMBER),
                                       "password": benchlib.MASTER_PASSWORD}).encode()
        head = ("POST /api-add-orders HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        sent = time.time()
        self.sock.sendall(head + body)
        reply, answered = b"", None
        while b"\r\n\r\n" not in reply or not reply.endswith(self.expected(positions)):
            data, at = recv_stamped(self.sock)
            if not data:
                raise RuntimeError("the hub closed the sender's connection")
            answered = answered or at
            reply += data
            if len(reply) > 4096:
                raise RuntimeError("post answered %r" % reply[-80:])
        return sent, answered

    @staticmethod
    def expected(positions):
        return b"success" if positions else b"order_not_found"

    def close(self):
        self.sock.close()


def analyse(seed_trades, posts, replies_by_receiver):
    """Delivery times per post and the counts of bad replies."""
    texts = [benchlib.stored_text(p["table"]).encode() for p in posts]
    spans = load_test.legal_states(seed_trades, [
        {"sent": p["sent"], "answered": p["answered"], "kept": p["table"], "new": []}
        for p in posts])
    stale = spurious = wrong_version = failed = 0
    last_answer = [float("-inf")] * len(posts)
    missing = 0
    for replies in replies_by_receiver:
        good = []
        for sent, answered, body, version, held, status in replies:
            if status != "HTTP/1.1 200 OK" or body in (b"-1", b"not_allowed"):
                failed += 1
                continue
            if version != version_of(body):
                wrong_version += 1
            if held is not None and version == held and answered - sent < WAIT_MS / 1000.0:
                spurious += 1  # a waiter answered with what it had before its wait ended
            allowed = spans.get(body, [])
            if not any(lo <= answered and sent <= hi for lo, hi in allowed):
                stale += 1
            good.append((answered, body))
        for k, text in enumerate(texts):
            # The first reply with the list after its post was sent.
            got = next((at for at, body in good if body == text and at >= posts[k]["sent"]), None)
            if got is None:
                missing += 1
            else:
                last_answer[k] = max(last_answer[k], got)
    delivery = sorted((last_answer[k] - p["answered"]) * 1000.0
                      for k, p in enumerate(posts) if last_answer[k] > float("-inf"))
    return delivery, {"stale": stale, "spurious": spurious, "wrong_version": wrong_version,
                      "failed": failed, "missing": missing}


def cpu_share(pid):
    """The hub's CPU over IDLE_S seconds, in % of one core (schedstat, all threads)."""
    before, start = benchlib.process_run_ns(pid), time.monotonic()
    time.sleep(IDLE_S)
    return 100.0 * (benchlib.process_run_ns(pid) - before) / 1e9 / (time.monotonic() - start)


def main():
    benchlib.enter_namespace()
    post_count = int(sys.argv[1]) if len(sys.argv) > 1 else POSTS
    started = benchlib.machine_line()
    seed_trades = benchlib.seed_trades(SEED_TRADES)
    work, active = benchlib.seed_workdir(100, seed_trades)
    hub = benchlib.start_hub(work, active)
    pid = hub.proc.pid
    idle_cpu = cpu_share(pid)  # the reference: the same hub before any receiver comes
    out_dir = tempfile.mkdtemp(prefix="quillet-delivery-")

    ctx = multiprocessing.get_context("spawn")
    go, stop = ctx.Event(), ctx.Event()
    ready = [ctx.Event() for _ in range(WORKERS)]
    numbers = [active[i % len(active)] for i in range(RECEIVERS)]
    paths = [os.path.join(out_dir, "worker-%d.pickle" % w) for w in range(WORKERS)]
    workers = [ctx.Process(target=receiver_worker,
                           args=(numbers[w::WORKERS], ready[w], go, stop, paths[w]))
               for w in range(WORKERS)]
    for w in workers:
        w.start()
    time.sleep(3)  # the connections open
    go.set()
    for e in ready:
        if not e.wait(60):
            raise RuntimeError("a client process never got its first replies")
    time.sleep(1)  # every receiver has asked again and waits
    waiting_cpu = cpu_share(pid)

    sender = Sender()
    threads_before = benchlib.thread_run_ns(pid)
    clients_before = sum(benchlib.process_run_ns(w.pid) for w in workers)
    rng = random.Random(5)
    positions, next_ticket = list(seed_trades), max(t.ticket for t in seed_trades) + 1
    posts = []
    for _ in range(post_count):
        time.sleep(rng.uniform(*GAP_S))
        before = positions
        while positions == before:  # every post changes the list
            positions, next_ticket = load_test.next_positions(rng, before, next_ticket)
        sent, answered = sender.post(positions)
        posts.append({"sent": sent, "answered": answered, "table": list(positions)})
    sender.close()
    threads_after = benchlib.thread_run_ns(pid)
    clients_ms = (sum(benchlib.process_run_ns(w.pid) for w in workers) - clients_before) / 1e6
    per_post_ms = [(threads_after[t] - threads_before.get(t, 0)) / 1e6 / post_count
                   for t in threads_after]
    time.sleep(0.5)
    stop.set()
    for w in workers:
        w.join(60)
    hub_code = hub.stop()
    replies = [r for p in paths for r in pickle.load(open(p, "rb"))]
    # What the table holds after each post, in storage order.
    table = list(seed_trades)
    for p in posts:
        kept, new = load_test.table_after(table, p["table"])
        table = p["table"] = kept + new
    delivery, bad = analyse(seed_trades, posts, replies)
    answered_replies = sum(len(r) for r in replies)

    header = [
        "start: " + started,
        "end:   " + benchlib.machine_line(),
        "%d receivers in %d client processes, each asking again with the version it got "
        "(wait %d ms) as soon as a reply comes; 1 sender, %d posts %.0f-%.0f ms apart; hub "
        "unpinned with its default threads" % (RECEIVERS, WORKERS, WAIT_MS, post_count,
                                               GAP_S[0] * 1000, GAP_S[1] * 1000),
    ]
    p99 = benchlib.percentile(delivery, 99)
    rows = [
        ("post answered -> last receiver answered",
         "p50 %.2f ms" % benchlib.percentile(delivery, 50),
         "p99 %.2f ms, max %.2f ms over %d posts; target p99 < 10 ms: %s"
         % (p99, delivery[-1] if delivery else float("nan"), len(delivery),
            "met" if p99 < 10 else "MISSED")),
        ("replies", "%d" % answered_replies, "%d failed requests" % bad["failed"]),
        ("lost", "%d" % bad["missing"], "(receiver, posted list) pairs never delivered"),
        ("stale or invented", "%d" % bad["stale"],
         "replies of a list the table did not hold while the request was open"),
        ("woken with the list held", "%d" % bad["spurious"], "waiters answered with no change"),
        ("version header wrong", "%d" % bad["wrong_version"], "not the digest of the body"),
        ("hub CPU per post", "%.1f ms" % sum(per_post_ms),
         "all threads while posting (the post, %d replies, the receivers' next requests); the "
         "busiest thread %.1f ms" % (RECEIVERS, max(per_post_ms))),
        ("client CPU per post", "%.1f ms" % (clients_ms / post_count),
         "the %d client processes together: they share the cores with the hub" % WORKERS),
        ("hub CPU while %d wait" % RECEIVERS, "%.3f %%" % waiting_cpu,
         "of one core over %d s, nothing posted (schedstat, all threads); %+.3f points on the "
         "idle hub" % (IDLE_S, waiting_cpu - idle_cpu)),
        ("hub CPU idle", "%.3f %%" % idle_cpu,
         "of one core over %d s before any receiver came: the reference" % IDLE_S),
        ("hub exit code", "%d" % hub_code, "after SIGINT with the receivers gone"),
    ]
    benchlib.print_table("Instant delivery: quillet-hub, %d waiting receivers" % RECEIVERS,
                         header, rows)
    shutil.rmtree(out_dir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
