"""Load test of the copy path: 1000 keep-alive clients against the real quillet-hub for
60 s inside a private network namespace (as root). One sender posts a changing trade list
every 100-500 ms; 999 receivers poll GET /api-master-orders. Every reply a receiver gets
is checked against the lists the sender posted (see `legal_states`).

Usage: load_test.py [seconds] [receiver pause ms]"""
import asyncio
import http.client
import multiprocessing
import os
import pickle
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

RECEIVERS = 999
WORKERS = 8  # client processes sharing the receivers
PAUSE_MS = 100  # between a receiver's reply and its next poll (the EA's shortest interval)
DURATION_S = 60
TIMEOUT_S = 10
SEED_TRADES = 30


# ---- receivers -----------------------------------------------------------------------

class Run:
    """What the receivers of one client process share: the start signal and the end."""

    def __init__(self, count):
        self.count, self.connected = count, 0
        self.all_connected, self.started = asyncio.Event(), asyncio.Event()
        self.deadline = 0.0

    def one_connected(self):
        self.connected += 1
        if self.connected == self.count:
            self.all_connected.set()


async def read_reply(reader):
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), TIMEOUT_S)
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    body = await asyncio.wait_for(reader.readexactly(length), TIMEOUT_S)
    return head.split(b"\r\n", 1)[0], body


async def poll(number, pause, run, log):
    """One receiver: one keep-alive connection polling until the run's end. Appends
    (sent, answered, body) to `log`; gives its failed requests and a few examples."""
    request = ("GET /api-master-orders?slave_number=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
               % number).encode()
    failures, sample = 0, []
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", 80), TIMEOUT_S)
    run.one_connected()
    await run.started.wait()
    rng = random.Random(number)
    await asyncio.sleep(rng.uniform(0, pause))
    while time.monotonic() < run.deadline:
        sent = time.monotonic()
        try:
            writer.write(request)
            status, body = await read_reply(reader)
            answered = time.monotonic()
            if status != b"HTTP/1.1 200 OK" or body in (b"-1", b"not_allowed", b""):
                failures += 1
                sample.append((status + b" " + body[:40]).decode("latin-1"))
            else:
                log.append((sent, answered, body))
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError) as e:
            failures += 1
            sample.append("%s: %s" % (type(e).__name__, e))
            writer.close()
            reader, writer = await asyncio.open_connection("127.0.0.1", 80)
        await asyncio.sleep(rng.uniform(0.5, 1.5) * pause)
    writer.close()
    return failures, sample[:5]


def receiver_worker(numbers, seconds, pause, barrier, out_path):
    """A client process: opens its receivers' connections, waits at `barrier` for every
    other process, polls for `seconds`, and writes the polls to `out_path`."""
    logs = [[] for _ in numbers]

    async def main():
        run = Run(len(numbers))
        tasks = [asyncio.create_task(poll(n, pause, run, logs[i])) for i, n in enumerate(numbers)]
        await run.all_connected.wait()
        await asyncio.get_running_loop().run_in_executor(None, barrier.wait)
        run.deadline = time.monotonic() + seconds
        run.started.set()
        return await asyncio.gather(*tasks)

    results = asyncio.run(main())
    bodies, times, ids = {}, array("d"), array("I")
    for log in logs:
        for sent, answered, body in log:
            times.append(sent)
            times.append(answered)
            ids.append(bodies.setdefault(body, len(bodies)))
    with open(out_path, "wb") as f:
        pickle.dump({"failures": sum(r[0] for r in results),
                     "sample": [x for r in results for x in r[1]][:10],
                     "bodies": sorted(bodies, key=bodies.get), "times": times, "ids": ids}, f)


# ---- sender --------------------------------------------------------------------------

def next_positions(rng, positions, next_ticket):
    """The master's positions a little later: a few closed, a few opened, now and then one
    closed in part (a smaller lot, the same ticket); now and then every position closed at
    once."""
    if positions and rng.random() < 0.03:
        return [], next_ticket
    positions = list(positions)
    if positions and rng.random() < 0.2:
        i = rng.randrange(len(positions))
        t = positions[i]
        smaller = [lot for lot in benchlib.LOTS if float(lot) < float(t.lot)]
        if smaller:
            positions[i] = benchlib.Trade(t.ticket, t.symbol, rng.choice(smaller), t.order_type)
    closing = rng.randint(0, 3 if len(positions) > 8 else 1)
    for _ in range(min(closing, len(positions))):
        positions.pop(rng.randrange(len(positions)))
    opening = rng.randint(1 if len(positions) < 5 else 0, 0 if len(positions) > 40 else 3)
    for _ in range(opening):
        positions.append(benchlib.random_trade(rng, next_ticket))
        next_ticket += 1
    return positions, next_ticket


def table_after(table, positions):
    """What a post of `positions` leaves in a table holding `table`, in storage order: the
    stored tickets still listed, in their place and as now listed (a changed lot replaces
    its row), then the new ones in posted order. Gives (kept, new)."""
    listed = {t.ticket: t for t in positions}
    stored = {t.ticket for t in table}
    kept = [listed[t.ticket] for t in table if t.ticket in listed]
    new = [t for t in positions if t.ticket not in stored]
    return kept, new


class Sender:
    """Posts changing lists until the deadline. Keeps every post: when it was sent and
    answered, the table before it, what the deletion pass keeps and what it adds."""

    def __init__(self, seed_trades):
        self.conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=TIMEOUT_S)
        self.conn.connect()
        self.table = list(seed_trades)
        self.posts, self.failures, self.sample = [], 0, []

    def post(self, positions):
        body = urllib.parse.urlencode({"trade_str": benchlib.sent_text(positions),
                                       "master_number": str(benchlib.MASTER_NUMBER),
                                       "password": benchlib.MASTER_PASSWORD})
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        sent = time.monotonic()
        try:
            self.conn.request("POST", "/api-add-orders", body, headers)
            res = self.conn.getresponse()
            reply = res.read().decode("latin-1")
            status = res.status
        except (OSError, http.client.HTTPException) as e:
            status, reply = 0, "%s: %s" % (type(e).__name__, e)
            self.conn.close()
        answered = time.monotonic()
        kept, new = table_after(self.table, positions)
        expected = "success" if positions else "order_not_found"
        if status != 200 or reply != expected:
            self.failures += 1
            self.sample.append("%d %s" % (status, reply[:60]))
        if status == 200 and reply == "failed":
            kept, new = list(self.table), []  # a post answered failed changed nothing
        self.posts.append({"sent": sent, "answered": answered, "kept": kept, "new": new,
                           "reply": reply})
        self.table = kept + new

    def run(self, deadline, rng):
        positions, next_ticket = list(self.table), max(t.ticket for t in self.table) + 1
        while time.monotonic() < deadline:
            time.sleep(rng.uniform(0.1, 0.5))
            positions, next_ticket = next_positions(rng, positions, next_ticket)
            self.post(positions)
        self.conn.close()


# ---- checking ------------------------------------------------------------------------

def legal_states(seed_trades, posts):
    """Every table content a receiver may see, with the time spans in which it may be seen.

    Post k (sent at a_k, answered at b_k) is one transaction: the table holds the previous
    list P(k-1) until it commits and P(k) from then on, in storage order (the entries of
    P(k-1) that P(k) still lists, in their place, then the new ones in posted order). So
    P(k) is legal within [a_k, b_(k+1)], as the next post may commit at any moment of its
    own request. Entries are compared in the stored form (symbol upper case, type lower
    case, lot size in its shortest form)."""
    spans = {}

    def allow(trades, lo, hi):
        spans.setdefault(benchlib.stored_text(trades).encode(), []).append((lo, hi))

    first_answer = posts[0]["answered"] if posts else float("inf")
    allow(seed_trades, float("-inf"), first_answer)
    for k, p in enumerate(posts):
        next_answer = posts[k + 1]["answered"] if k + 1 < len(posts) else float("inf")
        allow(p["kept"] + p["new"], p["sent"], next_answer)
    return spans


def check(spans, posted_entries, results):
    """Counts replies whose content was never a legal state (split into invented
    entries and lost ones) and replies of a legal state seen outside its time span."""
    invented, lost, untimely, examples = 0, 0, 0, []
    for r in results:
        times, ids, bodies = r["times"], r["ids"], r["bodies"]
        for i, body_id in enumerate(ids):
            body = bodies[body_id]
            sent, answered = times[2 * i], times[2 * i + 1]
            allowed = spans.get(body)
            if allowed is None:
                entries = [] if body == b"null" else body.decode("latin-1").split("|")
                if any(e not in posted_entries for e in entries):
                    invented += 1
                else:
                    lost += 1
                if len(examples) < 5:
                    examples.append("at %.3f: %s" % (sent, body[:120]))
            elif not any(lo <= answered and sent <= hi for lo, hi in allowed):
                untimely += 1
                if len(examples) < 5:
                    examples.append("untimely at %.3f-%.3f: %s" % (sent, answered, body[:120]))
    return invented, lost, untimely, examples


# ---- the run -------------------------------------------------------------------------

class MemorySampler(threading.Thread):
    """The hub's largest VmRSS, sampled every 0.2 s while the load runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_rss, self.stopping = pid, 0, threading.Event()

    def run(self):
        while not self.stopping.wait(0.2):
            self.peak_rss = max(self.peak_rss, benchlib.proc_status(self.pid)["VmRSS"])


def established_on_port_80():
    out = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :80 )"],
                                  capture_output=True, text=True, check=True).stdout
    return len(out.splitlines())


def latency_line(values_ms):
    values_ms.sort()
    return "p50 %.2f ms, p99 %.2f ms, max %.2f ms" % (
        benchlib.percentile(values_ms, 50), benchlib.percentile(values_ms, 99),
        values_ms[-1] if values_ms else float("nan"))


def main():
    benchlib.enter_namespace()
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else DURATION_S
    pause = (float(sys.argv[2]) if len(sys.argv) > 2 else PAUSE_MS) / 1000.0
    started = benchlib.machine_line()
    seed_trades = benchlib.seed_trades(SEED_TRADES)
    work, active = benchlib.seed_workdir(100, seed_trades)
    hub = benchlib.start_hub(work, active)
    out_dir = tempfile.mkdtemp(prefix="quillet-load-")

    ctx = multiprocessing.get_context("spawn")
    barrier = ctx.Barrier(WORKERS + 1)
    numbers = [active[i % len(active)] for i in range(RECEIVERS)]
    paths = [os.path.join(out_dir, "worker-%d.pickle" % w) for w in range(WORKERS)]
    workers = [ctx.Process(target=receiver_worker,
                           args=(numbers[w::WORKERS], seconds, pause, barrier, paths[w]))
               for w in range(WORKERS)]
    for w in workers:
        w.start()
    sender = Sender(seed_trades)
    barrier.wait(timeout=120)
    connections = established_on_port_80()
    sampler = MemorySampler(hub.proc.pid)
    sampler.start()
    deadline = time.monotonic() + seconds
    sender.run(deadline, random.Random(3))
    for w in workers:
        w.join(seconds + 120)
    sampler.stopping.set()
    memory = benchlib.proc_status(hub.proc.pid)
    hub_code = hub.stop()
    results = [pickle.load(open(p, "rb")) for p in paths]

    spans = legal_states(seed_trades, sender.posts)
    posted_entries = {t.stored() for t in seed_trades}
    for p in sender.posts:
        posted_entries.update(t.stored() for t in p["kept"] + p["new"])  # lots may change
    invented, lost, untimely, examples = check(spans, posted_entries, results)
    receiver_ms = [(r["times"][2 * i + 1] - r["times"][2 * i]) * 1000.0
                   for r in results for i in range(len(r["ids"]))]
    sender_ms = [(p["answered"] - p["sent"]) * 1000.0 for p in sender.posts]
    receiver_failures = sum(r["failures"] for r in results)
    polls = len(receiver_ms)
    distinct = len({b for r in results for b in r["bodies"]})
    null_posts = sum(1 for p in sender.posts if not p["kept"] and not p["new"])

    header = [
        "start: " + started,
        "end:   " + benchlib.machine_line(),
        "%d receivers in %d client processes (pause %.0f ms +-50%% between polls) and 1 sender "
        "(a post every 100-500 ms), %.0f s, keep-alive; hub unpinned with its default threads"
        % (RECEIVERS, WORKERS, pause * 1000, seconds),
    ]
    rows = [
        ("connections open at start", "%d" % connections, "established on port 80 (ss)"),
        ("receiver polls", "%d" % polls, "%.0f req/s; %d distinct replies" % (polls / seconds, distinct)),
        ("receiver failed requests", "%d" % receiver_failures, "; ".join(
            s for r in results for s in r["sample"])[:200]),
        ("receiver latency", latency_line(receiver_ms), ""),
        ("sender posts", "%d" % len(sender.posts), "%d of them the word null (all closed)" % null_posts),
        ("sender failed requests", "%d" % sender.failures, "; ".join(sender.sample[:3])),
        ("sender latency", latency_line(sender_ms), ""),
        ("invented trades", "%d" % invented, "replies naming an entry never posted"),
        ("lost trades", "%d" % lost, "replies of posted entries that match no legal state "
         "(half a list among them)"),
        ("untimely replies", "%d" % untimely, "legal state, but not one the table held during the request"),
        ("hub memory", "%.1f MB" % (memory["VmHWM"] / 1024),
         "VmHWM (largest sampled VmRSS %.1f MB)" % (sampler.peak_rss / 1024)),
        ("hub exit code", "%d" % hub_code, "after SIGINT at the end"),
    ]
    benchlib.print_table("Load test: quillet-hub, 1 sender and %d receivers" % RECEIVERS, header, rows)
    for e in examples:
        print("  violation: " + e)
    shutil.rmtree(out_dir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
