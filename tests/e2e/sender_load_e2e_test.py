"""The sender's endpoint under abuse, against the real hub: trade lists beyond the limit,
and many large posts at once, which must not keep the console waiting."""
import os
import sqlite3
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

OWN = hubtest.HOST_ADDRESS  # admitted without a token
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
MASTER = ("Main", 9001, "pw")


def trade_list(first_ticket, entries):
    return "|".join("%d,EURUSD,0.01,buy" % t for t in range(first_ticket, first_ticket + entries))


def post(trade_str, timeout=10):
    body = urllib.parse.urlencode({"trade_str": trade_str, "master_number": MASTER[1],
                                   "password": MASTER[2]})
    status, _, data = hubtest.request("POST", "/api-add-orders", body, FORM, timeout=timeout)
    return status, data.decode()


def stored_tickets(work):
    return [row[0] for row in hubtest.sql(work, "open_trades.db",
                                          "SELECT ticket FROM trade_details ORDER BY rowid")]


class SenderLoadTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, master=MASTER, slaves=[("Ann", 701)])
        self.hub = hubtest.Hub(self.work).wait_ready()
        # The master is known once the refresh loop has read it.
        self.assertTrue(hubtest.wait_until(lambda: post("null")[1] == "order_not_found", 5))

    def home_seconds(self):
        start = time.monotonic()
        status, _, _ = hubtest.request("GET", "/home", source=OWN, host=OWN, timeout=120)
        self.assertEqual(status, 200)
        return time.monotonic() - start

    def test_a_trade_list_holds_at_most_ten_thousand_entries(self):
        hubtest.sql(self.work, "open_trades.db", "INSERT INTO trade_details VALUES (?, ?, ?, ?)",
                    (1, "EURUSD", 0.01, "buy"))
        self.assertEqual(post(trade_list(100, 10001)), (200, "failed"))
        self.assertEqual(stored_tickets(self.work), [1], "nothing changes")
        # Exactly the limit is taken: tickets already stored cost no insert.
        hubtest.sql(self.work, "open_trades.db", "DELETE FROM trade_details")
        for ticket in range(100, 10100, 2500):
            rows = [(t, "EURUSD", 0.01, "buy") for t in range(ticket, ticket + 2500)]
            with sqlite3.connect(os.path.join(self.work, "route", "open_trades.db")) as db:
                db.executemany("INSERT INTO trade_details VALUES (?, ?, ?, ?)", rows)
        self.assertEqual(post(trade_list(100, 10000), timeout=60), (200, "success"))
        self.assertEqual(len(stored_tickets(self.work)), 10000)

    def test_large_posts_at_once_do_not_keep_the_console_waiting(self):
        self.assertLess(self.home_seconds(), 1)
        # Another program holds the trades file for a while, as a backup tool or a slow disk
        # would: every post waits for it, up to SQLite's 5 s busy wait.
        holder = sqlite3.connect(os.path.join(self.work, "route", "open_trades.db"),
                                 isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        replies = []
        posts = [threading.Thread(target=lambda n=n: replies.append(
            post(trade_list(1_000_000 * (n + 1), 4000), timeout=600))) for n in range(18)]
        for thread in posts:
            thread.start()
        waits = []
        end = time.monotonic() + 3
        while time.monotonic() < end:
            waits.append(self.home_seconds())
        holder.execute("ROLLBACK")
        holder.close()
        for thread in posts:
            thread.join()
        self.assertLess(max(waits), 1, "GET /home took %s s while 18 posts ran" % max(waits))
        self.assertEqual(len(replies), 18)
        self.assertIn((200, "success"), replies)


if __name__ == "__main__":
    hubtest.main()
