"""app.log of the real binary: what the hub writes there, in the form the console's log page
reads, and how the file is rotated."""
import html
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

LINE = re.compile(r"^(ERROR|WARNING|INFO):\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S")
SLAVE = 701


def log_page():
    """(level, message) of each entry on /app_log, as the hub's own computer sees it."""
    status, _, body = hubtest.request("GET", "/app_log", source=hubtest.HOST_ADDRESS)
    assert status == 200, status
    rows = re.findall(r'data-level="([^"]*)">.*?<td data-label="Message" class="log-message">'
                      r'(.*?)</td>', body.decode(), re.S)
    return [(html.unescape(level), html.unescape(message)) for level, message in rows]


class AppLogTest(hubtest.HubTestCase):
    def setUp(self):
        self.program = hubtest.program_copy()
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, slaves=[("Ann", SLAVE)])

    def start(self):
        hub = hubtest.Hub(self.work, program=os.path.join(self.program, "quillet-hub"))
        return hub.wait_ready()

    def file_lines(self):
        return hubtest.app_log_text(self.program).splitlines()

    def test_an_error_while_serving_appears_on_the_log_page_with_its_level(self):
        hub = self.start()
        admitted = hubtest.wait_until(
            lambda: hubtest.request("GET", "/api-slave-account")[2] == str(SLAVE).encode(), 5)
        self.assertTrue(admitted)
        trades = os.path.join(self.work, "route", "open_trades.db")
        os.rename(trades, trades + ".away")
        self.assertEqual(hubtest.request("GET", "/api-master-orders?slave_number=%d" % SLAVE)[2],
                         b"-1")
        failing = hubtest.wait_until(
            lambda: [m for level, m in log_page() if level == "ERROR" and "get_all_orders" in m], 5)
        self.assertTrue(failing, log_page())
        # The message starts with the time; the refresh loop meets the same fault every
        # 50 ms, but the page shows it once, not a screen of copies.
        self.assertRegex(failing[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d get_all_orders: ")
        time.sleep(1)
        self.assertEqual(len([m for _, m in log_page() if "get_all_orders" in m]), 1, log_page())
        levels = [level for level, _ in log_page()]
        self.assertIn("INFO", levels)  # the start
        os.rename(trades + ".away", trades)
        self.assertEqual(hub.stop(), 0)
        lines = self.file_lines()
        for line in lines:
            self.assertRegex(line, LINE)
        self.assertTrue(any("Quillet hub started, serving on http://%s:80" % hubtest.HOST_ADDRESS
                            in line for line in lines), lines)
        stopped = [i for i, line in enumerate(lines) if line.endswith(" Quillet hub stopped.")]
        self.assertEqual(len(stopped), 1, lines)
        # After the stop, what the fault's line owes: how often it came after it was written.
        self.assertRegex(lines[-1], r" get_all_orders: .* \(\d+ more times since ")
        # No line per request: a receiver that is answered writes nothing.
        before = len(lines)
        hub = self.start()
        for _ in range(50):
            hubtest.request("GET", "/api-master-orders?slave_number=%d" % SLAVE)
            hubtest.request("GET", "/api-slave-account")
        hub.stop()
        message = lambda line: line.split(" ", 2)[2]  # noqa: E731
        added = [message(line) for line in self.file_lines()[before:]]
        self.assertIn("Quillet hub started, serving on http://%s:80" % hubtest.HOST_ADDRESS, added)
        self.assertEqual([m for m in added if m not in map(message, lines)], [], added)

    def test_rotation_before_five_megabytes_keeps_three_files(self):
        log = os.path.join(self.program, "app.log")
        with open(log, "w") as f:
            f.write("INFO:2026-01-01 00:00:00 newest of the old\n")
            f.write(("INFO:2026-01-01 00:00:00 " + "x" * 54 + "\n") * 62499)  # 80 bytes each
        with open(log + ".1", "w") as f:
            f.write("INFO:2026-01-01 00:00:00 older\n")
        with open(log + ".2", "w") as f:
            f.write("INFO:2026-01-01 00:00:00 oldest\n")
        full = os.path.getsize(log)
        self.assertLess(5000000 - full, 100)
        hub = self.start()
        self.assertEqual(hub.stop(), 0)
        self.assertFalse(os.path.exists(log + ".3"))
        with open(log + ".2") as f:
            self.assertEqual(f.read(), "INFO:2026-01-01 00:00:00 older\n")
        self.assertEqual(os.path.getsize(log + ".1"), full)
        with open(log) as f:
            current = f.read().splitlines()
        self.assertTrue(any("Quillet hub started" in line for line in current), current)
        for name in ("app.log", "app.log.1", "app.log.2"):
            self.assertLessEqual(os.path.getsize(os.path.join(self.program, name)), 5000000)

    def test_a_log_file_that_cannot_be_opened_is_one_clear_warning_and_the_hub_serves_on(self):
        os.mkdir(os.path.join(self.program, "app.log"))  # where the file should be
        hub = self.start()
        for _ in range(3):  # lines for the file: each refused sign-in writes one
            status, _, _ = hubtest.request("POST", "/login", '{"totp": "12345"}',
                                           {"Content-Type": "application/json"},
                                           source="127.0.0.9")
            self.assertEqual(status, 400)
        self.assertEqual(hubtest.request("GET", "/api-slave-account")[2], str(SLAVE).encode())
        self.assertEqual(hub.stop(), 0)
        warnings = [line for line in hub.stderr()
                    if line.startswith("WARNING:root:Cannot open the log file ")]
        self.assertEqual(len(warnings), 1, hub.stderr())
        self.assertIn(os.path.join(self.program, "app.log"), warnings[0])
        self.assertIn("the hub goes on", warnings[0])

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.program, ignore_errors=True)


if __name__ == "__main__":
    hubtest.main()
