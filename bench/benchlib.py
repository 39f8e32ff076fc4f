"""Shared parts of the hub benchmarks: the private namespace, a seeded working directory,
the hub's process figures, trade lists in the form the store writes them, and the table
that every benchmark prints. The namespace harness itself is the whole-program tests' one."""
import os
import random
import resource
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import hubtest  # noqa: E402

MASTER_NAME = "Bench Master"
MASTER_NUMBER = 5550001
MASTER_PASSWORD = "s3cret-Pass"
FIRST_SLAVE = 70000001
FIRST_TICKET = 100000001
SYMBOLS = ["EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "US30", "AUDCAD", "NZDUSD", "BTCUSD"]
LOTS = ["0.01", "0.10", "1", "2.50", "0.3", "5", "0.07"]
TYPES = ["buy", "sell", "buy_limit", "sell_stop"]


def enter_namespace():
    """Re-runs the calling script in fresh namespaces with loopback up and the host name
    resolving; exits with a message when not root."""
    hubtest.enter_namespace()
    hubtest.prepare_namespace()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # The hub and the clients inherit this: 1000 connections need well over 1024 files.
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))


def build_dir():
    return hubtest.build_dir()


class Trade:
    """One open position as the sender writes it, with the form the store gives back."""

    def __init__(self, ticket, symbol, lot, order_type):
        self.ticket, self.symbol, self.lot, self.order_type = ticket, symbol, lot, order_type

    def sent(self):
        return "%d,%s,%s,%s" % (self.ticket, self.symbol, self.lot, self.order_type)

    def stored(self):
        # Python's repr of a float is the shortest text that reads back the same, with the
        # same switch to exponent form below 1e-4 and from 1e16 as the store's writer.
        return "%d,%s,%s,%s" % (self.ticket, self.symbol.upper(), repr(float(self.lot)),
                                self.order_type.lower())


def random_trade(rng, ticket):
    symbol = rng.choice(SYMBOLS)
    order_type = rng.choice(TYPES)
    # Senders differ in letter case and lot notation; the store normalises both.
    if rng.random() < 0.3:
        symbol = symbol.lower()
    if rng.random() < 0.3:
        order_type = order_type.upper()
    return Trade(ticket, symbol, rng.choice(LOTS), order_type)


def sent_text(trades):
    return "|".join(t.sent() for t in trades) if trades else "null"


def stored_text(trades):
    """The body a receiver gets for this table content: "null" for an empty table."""
    return "|".join(t.stored() for t in trades) if trades else "null"


def seed_trades(count, seed=7):
    rng = random.Random(seed)
    return [random_trade(rng, FIRST_TICKET + i) for i in range(count)]


def seed_workdir(slaves=100, trades=()):
    """A working directory made by quillet-setup, holding the master account, `slaves`
    slave accounts (80% active today, the rest switched off or expired) and `trades`.
    Gives (work dir, active account numbers)."""
    work = hubtest.make_workdir()
    hubtest.sql(work, "master_account.db", "INSERT INTO master_details VALUES (?, ?, ?)",
                (MASTER_NAME, MASTER_NUMBER, MASTER_PASSWORD))
    active = []
    with sqlite3.connect(os.path.join(work, "route", "slave_accounts.db")) as db:
        for i in range(slaves):
            number = FIRST_SLAVE + i
            kind = i % 10
            enabled = 0 if kind == 8 else 1
            end = "2001-01-01" if kind == 9 else "2099-12-31"
            db.execute("INSERT INTO account_details (name, account_number, enabled, start_date,"
                       " end_date) VALUES (?, ?, ?, ?, ?)",
                       ("Slave %d" % i, number, enabled, "2000-01-01", end))
            if kind < 8:
                active.append(number)
    with sqlite3.connect(os.path.join(work, "route", "open_trades.db")) as db:
        for t in trades:
            db.execute("INSERT INTO trade_details VALUES (?, ?, ?, ?)",
                       (t.ticket, t.symbol.upper(), float(t.lot), t.order_type.lower()))
    return work, active


def start_hub(work, active):
    """Starts quillet-hub (or the program named by QUILLET_HUB_PROGRAM, for trying a
    variant build) in `work` and waits until the refresh loop has admitted the seeded
    accounts."""
    hub = hubtest.Hub(work, program=os.environ.get("QUILLET_HUB_PROGRAM")).wait_ready()
    expected = ",".join(str(n) for n in active).encode()
    end = time.time() + 10
    while time.time() < end:
        if hubtest.request("GET", "/api-slave-account")[2] == expected:
            return hub
        time.sleep(0.05)
    raise RuntimeError("the hub did not admit the seeded accounts")


def proc_status(pid):
    """VmRSS and VmHWM of a process, in kB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def cpu_seconds(pid):
    """utime + stime of a whole process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_run_ns(pid):
    """Per thread: nanoseconds spent on a CPU (schedstat), keyed by thread id."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[int(tid)] = int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return times


def process_run_ns(pid):
    """Nanoseconds the whole process has spent on a CPU, summed over its threads
    (schedstat: finer than the clock ticks of utime and stime)."""
    return sum(thread_run_ns(pid).values())


def pin(pid, cores):
    """Moves every thread of `pid` onto `cores` (a taskset list such as "0-7")."""
    subprocess.run(["taskset", "-a", "-p", "-c", cores, str(pid)], check=True,
                   stdout=subprocess.DEVNULL)


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    index = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[index]


def print_table(title, header_lines, rows):
    """Prints the title, free header lines, then (name, value, note) rows aligned."""
    widths = [max(len(str(r[i])) for r in rows) for i in range(2)]
    rule = "-" * (widths[0] + widths[1] + 40)
    print()
    print(title)
    for line in header_lines:
        print("  " + line)
    print(rule)
    for r in rows:
        print("%-*s  %-*s  %s" % (widths[0], r[0], widths[1], r[1], r[2]))
    print(rule)


def machine_line():
    load = open("/proc/loadavg").read().split()[:3]
    return "%s, %d cores, load average %s" % (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(),
                                               " ".join(load))
