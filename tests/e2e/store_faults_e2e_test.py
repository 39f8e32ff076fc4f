"""Database files that vanish, rot or stay locked while the real hub serves, and the hub
killed outright in the middle of trade synchronisations."""
import ctypes
import json
import os
import random
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

MASTER = ("Main", 7001, "pw")
SLAVE = 8001
TRADES = [(501, "EURUSD", 0.01, "buy"), (502, "XAUUSD", 1.0, "sell")]
TRADE_TEXT = "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell"
AT_FDCWD, RENAME_EXCHANGE = -100, 2
FILES = ("slave_accounts.db", "master_account.db", "open_trades.db", "totp_table.db")
# What a store read that fails writes, per file.
ERROR_LINES = {"slave_accounts.db": "ERROR:root:get_all_slave_accounts: ",
               "master_account.db": "ERROR:root:Error fetching master details: ",
               "open_trades.db": "ERROR:root:get_all_orders: ",
               "totp_table.db": "ERROR:root:get_totp_secret_data: "}
OWN = hubtest.HOST_ADDRESS  # the console admits the hub's own address without a token
OTHER = "127.0.0.2"
# The calls that need the locked file itself: they wait out SQLite's busy time. The others
# answer at once with the last committed state: from the live snapshots, whose reads, like
# the receivers' read of the trades, know the file unchanged without reading it.
FRESH_READS = {"slave_accounts.db": (), "master_account.db": ("master",),
               "open_trades.db": ("post",), "totp_table.db": ("token",)}


def post_trades(text, timeout=30):
    body = urllib.parse.urlencode({"trade_str": text, "master_number": MASTER[1],
                                   "password": MASTER[2]})
    return hubtest.request("POST", "/api-add-orders", body,
                           {"Content-Type": "application/x-www-form-urlencoded"},
                           timeout=timeout)


def calls(token, timeout=30):
    """Each endpoint under test by a short name, as a call giving (status, body text)."""
    def get(path, source="127.0.0.1", headers=None):
        return lambda: hubtest.request("GET", path, headers=headers, source=source,
                                       timeout=timeout)
    table = {
        "slaves": get("/api-slave-account"),
        "orders": get("/api-master-orders?slave_number=%d" % SLAVE),
        "post": lambda: post_trades(TRADE_TEXT, timeout),
        "accounts": get("/get_accounts/total", OWN),
        "master": get("/master-account/get", OWN),
        "token": get("/get_accounts/active", OTHER, {"Cookie": "access_token=" + token}),
    }

    def text_of(call):
        status, _, body = call()
        return status, body.decode()
    return {name: (lambda call=call: text_of(call)) for name, call in table.items()}


def faulty_replies(healthy, file):
    """The neutral replies expected while `file` cannot be read."""
    expected = dict(healthy)
    no_accounts = (200, '{"success":true,"accounts":[],"total_count":0}')
    if file == "slave_accounts.db":
        expected.update(slaves=(200, "-1"), orders=(200, "not_allowed"), accounts=no_accounts,
                        token=no_accounts)
    elif file == "master_account.db":
        expected.update(post=(200, "not_allowed"),
                        master=(200, '{"success":true,"master_account":null}'))
    elif file == "open_trades.db":
        expected.update(orders=(200, "-1"))  # not "null", which would close the copies
        expected.pop("post")  # the sync fails; "success" or "failed" are both reply words
    else:
        expected.update(token=(302, '{"message":"Not allowed"}'))
    return expected


def exchange(a, b):
    """Swaps two paths in one step (renameat2 RENAME_EXCHANGE), so the hub, which
    re-creates a missing database file whenever it opens one, never sees a gap."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE):
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), a, None, b)


def break_file(path, mode):
    """Breaks a database file in one atomic step."""
    if mode == "deleted":
        os.remove(path)
    elif mode == "directory":
        os.mkdir(path + ".dir")
        exchange(path + ".dir", path)
        os.remove(path + ".dir")
    elif mode == "garbage":
        with open(path + ".garbage", "wb") as f:
            f.write(bytes(random.Random(7).randrange(256) for _ in range(8192)))
        os.replace(path + ".garbage", path)


def repair_file(path, original):
    """Puts the original back in one atomic step, whatever now stands at the path."""
    shutil.copy(original, path + ".new")
    if os.path.isdir(path):
        exchange(path + ".new", path)
        os.rmdir(path + ".new")
    else:
        os.replace(path + ".new", path)


class StoreFaultTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, MASTER, [("Slave", SLAVE)], TRADES)
        self.originals = os.path.join(self.work, "originals")
        os.mkdir(self.originals)
        for name in FILES:
            shutil.copy(self.route(name), self.originals)
        self.hub = hubtest.Hub(self.work).wait_ready()
        code = hubtest.totp_now(hubtest.login_secret(self.work))
        status, _, body = hubtest.request("POST", "/login", '{"totp": "%s"}' % code,
                                          {"Content-Type": "application/json"}, source=OTHER)
        self.assertEqual(status, 200, body)
        self.calls = calls(json.loads(body)["token"])
        self.healthy = hubtest.wait_until(self.loaded_replies, 5)
        self.assertTrue(self.healthy, "snapshots never loaded")
        self.assertEqual(self.healthy["token"][0], 200)

    def route(self, name):
        return os.path.join(self.work, "route", name)

    def replies(self, names=None):
        return {name: call() for name, call in self.calls.items()
                if names is None or name in names}

    def loaded_replies(self):
        replies = self.replies()
        return replies if replies["slaves"] == (200, str(SLAVE)) and \
            replies["post"][1] != "not_allowed" else None

    def assert_still_serving(self):
        self.assertIsNone(self.hub.proc.poll(), self.hub.stderr()[-20:])

    def assert_restored_quickly(self, label):
        start = time.time()
        restored = hubtest.wait_until(lambda: self.replies() == self.healthy, 3)
        took = time.time() - start
        print("%s: replies restored %.0f ms after the repair" % (label, took * 1000))
        self.assertTrue(restored, "%s: still %s" % (label, self.replies()))
        self.assertLess(took, 0.5, label)  # the first cycle or two after the repair

    def assert_plausible(self, name, reply, expected, label):
        """A reply is the healthy one, or the neutral one of a broken file."""
        if name == "post":
            self.assertIn(reply, ((200, "success"), (200, "failed"), (200, "not_allowed")))
        else:
            self.assertIn(reply, (self.healthy[name], expected[name]), "%s: %s" % (label, name))

    def test_unreadable_file_gives_neutral_replies_until_repaired(self):
        for file in FILES:
            for mode in ("deleted", "garbage", "directory"):
                label = "%s %s" % (file, mode)
                with self.subTest(label):
                    try:
                        self.check_unreadable(file, mode, label)
                    finally:
                        self.start_healthy(file)
        self.assertFalse([l for l in self.hub.stderr() if "update_data" in l])

    def start_healthy(self, file):
        """Whatever a subtest left behind, the next one starts from the seeded files."""
        repair_file(self.route(file), os.path.join(self.originals, file))
        hubtest.wait_until(lambda: self.replies() == self.healthy, 5)

    def check_unreadable(self, file, mode, label):
        lines_before = len(self.hub.stderr())
        break_file(self.route(file), mode)
        expected = faulty_replies(self.healthy, file)

        def neutral():
            replies = self.replies()
            return all(replies[k] == v for k, v in expected.items()) and replies
        replies = hubtest.wait_until(neutral, 3)
        self.assertTrue(replies, "%s: %s" % (label, self.replies()))
        time.sleep(0.3)  # several cycles on the broken file
        self.assertTrue(neutral(), "%s: %s" % (label, self.replies()))
        self.assert_plausible("post", replies["post"], expected, label)
        self.assertTrue(any(l.startswith(ERROR_LINES[file])
                            for l in self.hub.stderr()[lines_before:]), label)
        self.assert_still_serving()
        repair_file(self.route(file), os.path.join(self.originals, file))
        self.assert_restored_quickly(label)

    def test_file_locked_for_ten_seconds(self):
        for file in FILES:
            with self.subTest(file):
                try:
                    self.check_lock(file)
                finally:
                    self.start_healthy(file)

    def check_lock(self, file):
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import sqlite3,sys,time\n"
             "c=sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "c.execute('BEGIN EXCLUSIVE'); print('locked', flush=True)\n"
             "time.sleep(10); c.execute('ROLLBACK')", self.route(file)],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "locked")
            locked_at = time.time()
            expected = faulty_replies(self.healthy, file)
            slow = {name: self.in_background(self.calls[name]) for name in FRESH_READS[file]}
            quick = [name for name in self.calls if name not in FRESH_READS[file]]
            neutral_seen, worst = False, 0.0
            while time.time() - locked_at < 9.5:
                for name in quick:
                    start = time.time()
                    reply = self.calls[name]()
                    worst = max(worst, time.time() - start)
                    # The lock itself never shows; only a console read that waited it out
                    # and failed may publish its neutral snapshot until the next cycle.
                    if reply != self.healthy[name]:
                        self.assertTrue(any(not t.is_alive() for t in slow.values()),
                                        "%s locked: %s %r" % (file, name, reply))
                        self.assert_plausible(name, reply, expected, file)
                time.sleep(0.1)
            print("%s locked: slowest of %s %.0f ms" % (file, ", ".join(quick), worst * 1000))
            self.assertLess(worst, 0.2, file)
            self.assertEqual(holder.wait(5), 0)
            for name, thread in slow.items():
                thread.join(45)
                print("%s locked: %s answered %r after %.1f s" % (file, name, thread.result,
                                                                   thread.took))
                self.assert_plausible(name, thread.result, expected, file)
                neutral_seen |= thread.result != self.healthy[name]
            if slow:
                self.assertTrue(neutral_seen, "%s: the lock never showed" % file)
            self.assert_still_serving()
            self.assert_restored_quickly(file + " locked")
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()

    @staticmethod
    def in_background(call):
        def run():
            start = time.time()
            thread.result = call()
            thread.took = time.time() - start
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread


def trade_list(tickets):
    return "|".join("%d,SYM%d,0.1,buy" % (t, t) for t in tickets)


class HardKillTest(hubtest.HubTestCase):
    ROUNDS = 6

    def test_sigkill_during_synchronisations(self):
        work = hubtest.make_workdir()
        hubtest.seed(work, MASTER, [("Slave", SLAVE)])
        pause, picks = random.Random(2024), random.Random(2025)
        for round_no in range(self.ROUNDS):
            hub = hubtest.Hub(work).wait_ready()
            # Start each round from an empty table, once the master has been loaded.
            self.assertTrue(hubtest.wait_until(
                lambda: post_trades("null")[2] == b"order_not_found", 5))
            stop = threading.Event()
            posted = []  # lists in the order sent; the last one possibly cut off by the kill

            def sender():
                for _ in range(10_000):
                    if stop.is_set():
                        return
                    posted.append(sorted(picks.sample(range(1, 121), 40)))
                    try:
                        post_trades(trade_list(posted[-1]))
                    except OSError:
                        return  # the hub is gone

            thread = threading.Thread(target=sender, daemon=True)
            thread.start()
            time.sleep(0.3 + 1.5 * pause.random())
            hub.proc.kill()
            hub.proc.wait(5)
            stop.set()
            thread.join(15)
            self.assertTrue(posted, "the sender never got going")
            # Each list commits whole: the table holds the last list sent, or the one before
            # it (or the empty table) when the kill came before the last one committed.
            last = set(posted[-1])
            previous = set(posted[-2]) if len(posted) > 1 else set()

            hub = hubtest.Hub(work).wait_ready()
            for name in ("slave_accounts.db", "master_account.db", "open_trades.db",
                         "totp_table.db"):
                self.assertEqual(hubtest.sql(work, name, "PRAGMA integrity_check"), [("ok",)],
                                 name)
            self.assertEqual(hubtest.sql(work, "open_trades.db",
                                         "SELECT ticket FROM trade_details GROUP BY ticket "
                                         "HAVING COUNT(*) > 1"), [])
            rows = hubtest.sql(work, "open_trades.db",
                               "SELECT ticket, symbol, lot_size, order_type FROM trade_details")
            stored = {r[0] for r in rows}
            self.assertIn(stored, (previous, last),
                          "round %d: stored %d tickets" % (round_no, len(stored)))
            self.assertEqual([r for r in rows if r[1:] != ("SYM%d" % r[0], 0.1, "buy")], [])
            # The restarted hub serves what survived.
            self.assertTrue(hubtest.wait_until(
                lambda: hubtest.request("GET", "/api-slave-account")[2] == b"%d" % SLAVE, 5))
            _, _, body = hubtest.request("GET", "/api-master-orders?slave_number=%d" % SLAVE)
            served = set() if body == b"null" else {int(e.split(",")[0])
                                                    for e in body.decode().split("|")}
            self.assertEqual(served, stored)
            print("round %d: %d posts, %d tickets survived the kill" % (round_no, len(posted),
                                                                       len(stored)))
            hub.stop()
        hub = hubtest.Hub(work).wait_ready()
        self.assertTrue(hubtest.wait_until(
            lambda: post_trades(trade_list([3, 4, 5]))[2] == b"success", 5))
        self.assertEqual(hubtest.sql(work, "open_trades.db",
                                     "SELECT ticket FROM trade_details ORDER BY ticket"),
                         [(3,), (4,), (5,)])
        hub.stop()


if __name__ == "__main__":
    hubtest.main()
