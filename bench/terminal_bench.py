"""Headline benchmark of the three terminal endpoints against nginx serving the same bytes.

Runs inside a private network namespace (as root): the real quillet-hub on port 80 with
100 slave accounts and 50 open trades, nginx on 127.0.0.1:8080, wrk with keep-alive and 64
connections. Prints one table: requests per second, p99 latency and the ratio to nginx for
each endpoint; the hub's idle CPU next to a thread that only wakes as often as the refresh
loop (bench/wait_floor); its resident memory idle and with 1000 connections open; and the
copy latency from a sender's post to a receiver's reply that shows it, next to a bare fsync
and a bare SQLite commit in the hub's data folder, all measured in the same run."""
import http.client
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import percentile  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CONNECTIONS = 64
DURATION_S = 5
WARMUP_S = 1
ROUNDS = 3  # nginx and the endpoints take turns, so a change in the machine's load hits all
IDLE_S = 10
HELD_CONNECTIONS = 1000
COPY_POSTS = 300
REFERENCE_SAMPLES = 300  # fsyncs and bare commits
NGINX_PORT = 8080

NGINX_CONF = """
user root;
worker_processes %(workers)d;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type text/plain;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  client_body_temp_path %(dir)s/body;
  proxy_temp_path %(dir)s/proxy;
  fastcgi_temp_path %(dir)s/fastcgi;
  uwsgi_temp_path %(dir)s/uwsgi;
  scgi_temp_path %(dir)s/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(dir)s/www;
  }
}
"""


def core_plan():
    """Cores for the servers and for wrk: the hub gets as many cores as it starts I/O
    threads (one per core, at most 8), nginx the same ones, wrk the rest."""
    n = os.cpu_count()
    server = min(n, 8)
    if n - server >= 2:
        return "0-%d" % (server - 1), "%d-%d" % (server, n - 1), server, n - server
    return None, None, server, max(1, n // 2)


def duration_ms(text):
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def run_wrk(url, seconds, plan, script=None, env=None, pids=()):
    """One wrk run; gives requests/s, p50 and p99 in ms, error counts, wrk's own lines and
    the CPU time the server processes `pids` spent per request, in microseconds: a figure
    that a busy machine moves far less than the rates."""
    _, wrk_cores, _, wrk_threads = plan
    cmd = ["wrk", "-t%d" % wrk_threads, "-c%d" % CONNECTIONS, "-d%ds" % seconds, "--latency"]
    if script:
        cmd += ["-s", script]
    cmd.append(url)
    if wrk_cores:
        cmd = ["taskset", "-c", wrk_cores] + cmd
    cpu_before = sum(benchlib.process_run_ns(pid) for pid in pids)
    out = subprocess.run(cmd, check=True, capture_output=True, text=True,
                         env=dict(os.environ, **(env or {}))).stdout
    cpu_ns = sum(benchlib.process_run_ns(pid) for pid in pids) - cpu_before
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "p50": duration_ms(re.search(r"\s50%\s+(\S+)", out).group(1)),
              "p99": duration_ms(re.search(r"\s99%\s+(\S+)", out).group(1)),
              "requests": int(re.search(r"(\d+) requests in", out).group(1)),
              "errors": 0, "output": out}
    result["cpu_us"] = cpu_ns / 1000.0 / result["requests"] if result["requests"] else float("nan")
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if socket_errors:
        result["errors"] += sum(int(x) for x in socket_errors.groups())
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non_2xx:
        result["errors"] += int(non_2xx.group(1))
    unexpected = re.search(r"unexpected replies: (\d+)", out)
    if unexpected:
        result["errors"] += int(unexpected.group(1))
    return result


def measured_wrk(url, plan, script=None, env=None, pids=()):
    run_wrk(url, WARMUP_S, plan, script, env)
    return run_wrk(url, DURATION_S, plan, script, env, pids)


def rounds(targets, plan):
    """Runs every (name, url, script, env, server pids) target once per round, in turn;
    gives each name's results in round order."""
    results = {name: [] for name, *_ in targets}
    for _ in range(ROUNDS):
        for name, url, script, env, pids in targets:
            results[name].append(measured_wrk(url, plan, script, env, pids))
    return results


def median(values):
    return sorted(values)[len(values) // 2]


def summary(results, reference):
    """Median requests/s, p50, p99 and CPU per request over the rounds (the reference's CPU
    per request too), and the median and range of the per-round ratio to the reference runs
    of the same rounds."""
    ratios = [r["rps"] / ref["rps"] for r, ref in zip(results, reference)]
    return {"rps": median([r["rps"] for r in results]), "p50": median([r["p50"] for r in results]),
            "p99": median([r["p99"] for r in results]), "ratio": median(ratios),
            "low": min(ratios), "high": max(ratios), "errors": sum(r["errors"] for r in results),
            "cpu_us": median([r["cpu_us"] for r in results]),
            "reference_cpu_us": median([r["cpu_us"] for r in reference])}


class Nginx:
    """nginx serving static files: `bodies` maps a path (such as "/api-slave-account") to
    the bytes served there; a query string is ignored, as nginx does for files."""

    def __init__(self, bodies, plan):
        server_cores, _, workers, _ = plan
        self.dir = tempfile.mkdtemp(prefix="quillet-nginx-")
        os.makedirs(os.path.join(self.dir, "www"))
        for path, body in bodies.items():
            with open(os.path.join(self.dir, "www", path.lstrip("/")), "wb") as f:
                f.write(body)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"workers": workers, "dir": self.dir, "port": NGINX_PORT})
        cmd = ["nginx", "-p", self.dir, "-c", conf]
        if server_cores:
            cmd = ["taskset", "-c", server_cores] + cmd
        self.proc = subprocess.Popen(cmd)
        self._wait(bodies)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (NGINX_PORT, path)

    def pids(self):
        """The master and its workers, which serve the requests."""
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            return [self.proc.pid] + [int(pid) for pid in f.read().split()]

    def _wait(self, bodies):
        path, body = next(iter(bodies.items()))
        end = time.time() + 10
        while time.time() < end:
            try:
                if self.get(path) == body:
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not serve the file")

    @staticmethod
    def get(path):
        conn = http.client.HTTPConnection("127.0.0.1", NGINX_PORT, timeout=5)
        try:
            conn.request("GET", path)
            return conn.getresponse().read()
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def bare_fsync_ms(folder):
    """Sorted times of writing 100 bytes to a file in `folder` and fsyncing it, in ms: what
    one disk sync costs on the disk the hub's databases are on."""
    path = os.path.join(folder, "fsync-probe")
    times = []
    for _ in range(REFERENCE_SAMPLES):
        with open(path, "wb") as f:
            f.write(b"x" * 100)
            f.flush()
            start = time.perf_counter()
            os.fsync(f.fileno())
            times.append((time.perf_counter() - start) * 1000.0)
    os.remove(path)
    return sorted(times)


def bare_commit_ms(folder, open_trades_db):
    """Sorted times of one SQLite transaction (one ticket deleted, one inserted, one commit)
    on a copy of the open-trade file in `folder`, in ms, with SQLite's defaults as the hub
    has them (rollback journal, full synchronisation): the floor under every post."""
    path = os.path.join(folder, "commit-probe.db")
    shutil.copyfile(open_trades_db, path)
    db = sqlite3.connect(path, isolation_level=None)
    times = []
    for i in range(REFERENCE_SAMPLES):
        start = time.perf_counter()
        db.execute("BEGIN IMMEDIATE")
        db.execute("DELETE FROM trade_details WHERE ticket = ?", (900000000 + i - 1,))
        db.execute("INSERT INTO trade_details VALUES (?, 'EURUSD', 0.1, 'buy')",
                   (900000000 + i,))
        db.execute("COMMIT")
        times.append((time.perf_counter() - start) * 1000.0)
    db.close()
    os.remove(path)
    return sorted(times)


def idle_cpu(pid, cores):
    """CPU share of the idle hub over IDLE_S seconds (the whole process and its busiest
    thread, the refresh loop: nothing else runs while no request comes), and of wait_floor
    on the same cores over the same seconds: a thread that wakes every 50 ms for nothing."""
    floor = subprocess.Popen(
        (["taskset", "-c", cores] if cores else []) +
        [os.path.join(benchlib.build_dir(), "bench", "wait_floor")])
    try:
        time.sleep(0.5)
        before, floor_before = benchlib.thread_run_ns(pid), benchlib.process_run_ns(floor.pid)
        start = time.monotonic()
        time.sleep(IDLE_S)
        after, floor_after = benchlib.thread_run_ns(pid), benchlib.process_run_ns(floor.pid)
        elapsed = time.monotonic() - start
    finally:
        floor.kill()
        floor.wait()
    spent = [after[t] - before.get(t, 0) for t in after]
    share = lambda ns: 100.0 * ns / 1e9 / elapsed
    return share(sum(spent)), share(max(spent, default=0)), share(floor_after - floor_before)


def hold_connections(pid, count):
    """Opens `count` keep-alive connections, each answered once and kept open; gives the
    hub's memory figures while they are all open."""
    request = b"GET /api-slave-account HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    sockets = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", 80), timeout=10)
            s.sendall(request)
            sockets.append(s)
        for s in sockets:
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("a held connection was closed")
                reply += chunk
            if not reply.startswith(b"HTTP/1.1 200"):
                raise RuntimeError("a held connection got %r" % reply[:40])
        time.sleep(1)
        return benchlib.proc_status(pid)
    finally:
        for s in sockets:
            s.close()


def post_body(trades):
    return urllib.parse.urlencode({"trade_str": benchlib.sent_text(trades),
                                   "master_number": str(benchlib.MASTER_NUMBER),
                                   "password": benchlib.MASTER_PASSWORD})


def copy_latency(receiver_number, open_trades):
    """Per post of a list with one new position (and one closed): the time from sending it
    to its answer, and from the answer to a receiver's reply that shows it, in ms. Gives
    the sorted (whole copy, post, receiver) latencies."""
    sender = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
    receiver = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    rng = benchlib.random.Random(11)
    trades = list(open_trades)
    next_ticket = max(t.ticket for t in trades) + 1
    whole, post, seen_after = [], [], []
    for _ in range(COPY_POSTS):
        new = benchlib.random_trade(rng, next_ticket)
        next_ticket += 1
        trades = trades[1:] + [new]
        start = time.perf_counter()
        sender.request("POST", "/api-add-orders", post_body(trades), headers)
        reply = sender.getresponse().read()
        answered = time.perf_counter()
        if reply != b"success":
            raise RuntimeError("post answered %r" % reply)
        receiver.request("GET", "/api-master-orders?slave_number=%d" % receiver_number)
        seen = receiver.getresponse().read().decode()
        end = time.perf_counter()
        if seen != benchlib.stored_text(trades):
            raise RuntimeError("receiver saw %r after the post" % seen[:80])
        whole.append((end - start) * 1000.0)
        post.append((answered - start) * 1000.0)
        seen_after.append((end - answered) * 1000.0)
    sender.close()
    receiver.close()
    return sorted(whole), sorted(post), sorted(seen_after)


def fmt_rate(r):
    return "%.0f req/s" % r["rps"]


def main():
    benchlib.enter_namespace()
    plan = core_plan()
    trades = benchlib.seed_trades(50)
    work, active = benchlib.seed_workdir(100, trades)
    hub = benchlib.start_hub(work, active)
    pid = hub.proc.pid
    if plan[0]:
        benchlib.pin(pid, plan[0])
    started = benchlib.machine_line()

    time.sleep(2)
    process_share, loop_share, floor_share = idle_cpu(pid, plan[0])
    idle_mem = benchlib.proc_status(pid)
    held_mem = hold_connections(pid, HELD_CONNECTIONS)

    slave_body = hubtest_body("/api-slave-account")
    orders_path = "/api-master-orders?slave_number=%d" % active[0]
    if hubtest_body(orders_path) != benchlib.stored_text(trades).encode():
        raise RuntimeError("the hub does not serve the seeded trades")
    # Each endpoint against nginx serving a file of the same bytes.
    nginx = Nginx({"/api-slave-account": slave_body,
                   "/api-master-orders": benchlib.stored_text(trades).encode()}, plan)
    try:
        nginx_pids, hub_pids = nginx.pids(), [pid]
        gets = rounds([("nginx", nginx.url("/api-slave-account"), None, None, nginx_pids),
                       ("slave", "http://127.0.0.1:80/api-slave-account", None, None, hub_pids),
                       ("nginx_orders", nginx.url(orders_path), None, None, nginx_pids),
                       ("orders", "http://127.0.0.1:80" + orders_path, None, None, hub_pids)],
                      plan)
        # The posts come last: the first one closes the 30 trades it does not list.
        posted = trades[:20]
        env = {"QUILLET_POST_BODY": post_body(posted)}
        script = os.path.join(HERE, "post_trade_list.lua")
        posts = rounds([("nginx", nginx.url("/api-slave-account"), None, None, nginx_pids),
                        ("adds", "http://127.0.0.1:80/api-add-orders", script, env, hub_pids)],
                       plan)
    finally:
        nginx.stop()
    # wrk stops sending, but the posts it had already sent still run on the hub's worker
    # pool for a while; one landing during the copy measurement would rewrite the table.
    time.sleep(5)
    if hubtest_body(orders_path) != benchlib.stored_text(posted).encode():
        raise RuntimeError("the posted list is not what the hub stores")
    copies, post_ms, seen_ms = copy_latency(active[1], posted)
    fsyncs = bare_fsync_ms(os.path.join(work, "route"))
    commits = bare_commit_ms(os.path.join(work, "route"), os.path.join(work, "route", "open_trades.db"))
    final_mem = benchlib.proc_status(pid)
    hub.stop()

    nginx_runs = gets["nginx"] + posts["nginx"]
    slave = summary(gets["slave"], gets["nginx"])
    orders = summary(gets["orders"], gets["nginx_orders"])
    adds = summary(posts["adds"], posts["nginx"])
    server_cores, wrk_cores, workers, wrk_threads = plan
    header = [
        "start: " + started,
        "end:   " + benchlib.machine_line(),
        "hub: %s I/O threads (its default), pinned to cores %s; nginx: worker_processes %d on the "
        "same cores" % (workers, server_cores or "all", workers),
        "wrk: %d threads on cores %s, %d connections, keep-alive, %d s after a %d s warm-up, "
        "%d rounds with nginx and the endpoints taking turns; figures are medians over the "
        "rounds, ratios are to the nginx run of the same round"
        % (wrk_threads, wrk_cores or "all", CONNECTIONS, DURATION_S, WARMUP_S, ROUNDS),
        "data: 100 slave accounts (80 active), 50 open trades; the post sends 20 of them; nginx "
        "serves files of the same bytes as each GET endpoint",
    ]
    rows = [
        ("nginx, the account list's bytes", fmt_rate({"rps": median([r["rps"] for r in nginx_runs])}),
         "p99 %.2f ms; per run: %s" % (median([r["p99"] for r in nginx_runs]),
                                       ", ".join("%.0f" % r["rps"] for r in nginx_runs))),
        ("nginx, the trade list's bytes",
         fmt_rate({"rps": median([r["rps"] for r in gets["nginx_orders"]])}),
         "p99 %.2f ms; per run: %s; the reference of GET /api-master-orders"
         % (median([r["p99"] for r in gets["nginx_orders"]]),
            ", ".join("%.0f" % r["rps"] for r in gets["nginx_orders"]))),
    ]
    for name, r, target in (("GET /api-slave-account", slave, 1.0),
                            ("GET /api-master-orders", orders, 1.0),
                            ("POST /api-add-orders (20 entries)", adds, None)):
        verdict = "" if target is None else (
            "target >= %.1fx: %s" % (target, "met" if r["ratio"] >= target else "MISSED"))
        rows.append((name, fmt_rate(r), "p50 %.2f ms, p99 %.2f ms, %.2fx nginx (%.2f-%.2f), "
                     "%d errors  %s" % (r["p50"], r["p99"], r["ratio"], r["low"], r["high"],
                                        r["errors"], verdict)))
        rows.append(("  its CPU per request", "%.1f us" % r["cpu_us"],
                     "the hub's threads (schedstat) over the measured runs; nginx's master and "
                     "workers %.1f us in its runs of the same rounds" % r["reference_cpu_us"]))
    rows += [
        ("idle CPU, whole hub over %d s" % IDLE_S, "%.3f %%" % process_share,
         "of one core (schedstat, all threads), %.1fx the bare 50 ms wait; target < 0.1%%: %s"
         % (process_share / floor_share if floor_share else float("nan"),
            "met" if process_share < 0.1 else "MISSED")),
        ("idle CPU, refresh loop thread", "%.3f %%" % loop_share, "of one core (schedstat)"),
        ("idle CPU, a bare 50 ms wait", "%.3f %%" % floor_share,
         "of one core: bench/wait_floor on the same cores over the same seconds, a thread "
         "that wakes as often as the refresh loop and does nothing"),
        ("memory idle", "%.1f MB" % (idle_mem["VmRSS"] / 1024),
         "VmRSS (VmHWM %.1f MB); target < 20 MB: %s" % (idle_mem["VmHWM"] / 1024, "met" if idle_mem["VmRSS"] < 20480 else "MISSED")),
        ("memory, %d connections open" % HELD_CONNECTIONS, "%.1f MB" % (held_mem["VmRSS"] / 1024),
         "VmRSS (VmHWM %.1f MB); target < 60 MB: %s" % (held_mem["VmHWM"] / 1024, "met" if held_mem["VmHWM"] < 61440 else "MISSED")),
        ("memory peak after all runs", "%.1f MB" % (final_mem["VmHWM"] / 1024), "VmHWM"),
        ("copy latency (%d posts)" % COPY_POSTS, "p50 %.2f ms" % percentile(copies, 50),
         "p99 %.2f ms, max %.2f ms: a post sent until a receiver GET shows its new ticket; "
         "target p50 <= one fsync + 1 ms = %.2f ms: %s"
         % (percentile(copies, 99), copies[-1], percentile(fsyncs, 50) + 1,
            "met" if percentile(copies, 50) <= percentile(fsyncs, 50) + 1 else "MISSED")),
        ("  the post", "p50 %.2f ms" % percentile(post_ms, 50),
         "p99 %.2f ms: sent until answered \"success\"" % percentile(post_ms, 99)),
        ("  then the receiver GET", "p50 %.2f ms" % percentile(seen_ms, 50),
         "p99 %.2f ms: answered until the receiver has the new list (every one had it)"
         % percentile(seen_ms, 99)),
        ("bare fsync, 100 bytes (%d)" % REFERENCE_SAMPLES, "p50 %.2f ms" % percentile(fsyncs, 50),
         "p99 %.2f ms, in the hub's data folder, same run" % percentile(fsyncs, 99)),
        ("bare SQLite commit (%d)" % REFERENCE_SAMPLES, "p50 %.2f ms" % percentile(commits, 50),
         "p99 %.2f ms: one ticket deleted and one inserted on a copy of the trade file, "
         "SQLite's defaults, same folder, same run" % percentile(commits, 99)),
    ]
    benchlib.print_table("Terminal endpoints: quillet-hub against nginx", header, rows)
    shutil.rmtree(work, ignore_errors=True)


def hubtest_body(path):
    status, _, body = benchlib.hubtest.request("GET", path)
    if status != 200:
        raise RuntimeError("%s answered %d" % (path, status))
    return body


if __name__ == "__main__":
    main()
