"""The EAs' connection status in the real binary: recorded as each reply leaves, reported to
the console, bounded against made-up numbers, and gone after a restart."""
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

ADMITTED, SWITCHED_OFF, UNKNOWN = 701, 702, 4242
MASTER = ("Main", 9001, "pw")


def report():
    """The connection report as the hub's own computer sees it (admitted without a code)."""
    status, _, body = hubtest.request("GET", "/connection-status", source=hubtest.HOST_ADDRESS)
    assert status == 200, (status, body)
    return json.loads(body)


def receiver(data, number):
    return next(r for r in data["receivers"] + data["strangers"] if r["account_number"] == number)


def ask(number):
    return hubtest.request("GET", "/api-master-orders?slave_number=%d" % number)[2]


def post(password, number=MASTER[1], trade_str="1,EURUSD,0.1,buy"):
    body = urllib.parse.urlencode({"trade_str": trade_str, "master_number": number,
                                   "password": password})
    return hubtest.request("POST", "/api-add-orders", body,
                           {"Content-Type": "application/x-www-form-urlencoded"})[2]


class ConnectionStatusTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, master=MASTER, slaves=[("Ann", ADMITTED), ("Bob", SWITCHED_OFF)])
        hubtest.sql(self.work, "slave_accounts.db",
                    "UPDATE account_details SET enabled = 0 WHERE account_number = ?",
                    (SWITCHED_OFF,))
        self.hub = self.start()

    def start(self):
        hub = hubtest.Hub(self.work).wait_ready()
        # The first refresh cycle admits the seeded account and loads the master.
        admitted = hubtest.wait_until(lambda: hubtest.request("GET", "/api-slave-account")[2]
                                      == str(ADMITTED).encode(), 5)
        self.assertTrue(admitted)
        time.sleep(0.2)  # the master is loaded later in the same cycle
        return hub

    def test_each_ea_shows_its_last_reply_and_why_it_was_refused(self):
        before = report()
        self.assertEqual([r["state"] for r in before["receivers"]], ["never", "never"])
        self.assertEqual(before["sender"]["label"], "never since the hub started")

        self.assertEqual(ask(ADMITTED), b"null")
        asked = time.time()
        ann = receiver(report(), ADMITTED)
        self.assertLess(time.time() - asked, 1.0)
        self.assertEqual((ann["state"], ann["label"], ann["reply"], ann["warning"]),
                         ("connected", "connected", "null", None))

        self.assertEqual(ask(SWITCHED_OFF), b"not_allowed")
        self.assertEqual(ask(UNKNOWN), b"not_allowed")
        self.assertEqual(post("wrong"), b"not_allowed")
        data = report()
        self.assertEqual(receiver(data, SWITCHED_OFF)["warning"],
                         "Not admitted: copying is switched off.")
        self.assertEqual([s["account_number"] for s in data["strangers"]], [UNKNOWN])
        self.assertIn("no slave account has the number 4242", data["strangers"][0]["warning"])
        self.assertEqual((data["sender"]["reply"], data["sender"]["master_number"]),
                         ("not_allowed", MASTER[1]))
        self.assertTrue(data["sender"]["warning"].startswith("Refused: wrong password."))
        self.assertEqual(post("pw", 9002), b"not_allowed")
        self.assertEqual(report()["sender"]["warning"],
                         "Refused: the sender EA sent master account number 9002 (the saved "
                         "master account is 9001).")
        self.assertEqual(post("pw"), b"success")
        self.assertEqual(report()["sender"]["warning"], None)

    def test_made_up_numbers_cannot_grow_the_table_or_push_out_accounts(self):
        self.assertEqual(ask(ADMITTED), b"null")
        for number in range(1000000, 1002000):
            ask(number)
        data = report()
        self.assertEqual(len(data["strangers"]), 256)
        self.assertEqual(data["strangers"][0]["account_number"], 1001999)
        self.assertEqual(receiver(data, ADMITTED)["reply"], "null")

    def test_nothing_is_kept_across_a_restart(self):
        self.assertEqual(ask(ADMITTED), b"null")
        self.assertEqual(ask(UNKNOWN), b"not_allowed")
        self.assertEqual(post("pw"), b"success")
        self.assertEqual(self.hub.stop(), 0)
        self.hub = self.start()
        data = report()
        self.assertEqual([r["state"] for r in data["receivers"]], ["never", "never"])
        self.assertEqual(data["strangers"], [])
        self.assertEqual(data["sender"]["state"], "never")

    def test_the_report_needs_admission(self):
        status, headers, _ = hubtest.request("GET", "/connection-status", source="127.0.0.2")
        self.assertEqual((status, headers.get("location")), (302, "/"))


if __name__ == "__main__":
    hubtest.main()
