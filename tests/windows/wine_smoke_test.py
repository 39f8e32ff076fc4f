"""The Windows zip as a trader uses it, under Wine in a private network namespace: unzipped
into a folder whose name is not ASCII, quillet-setup.exe prepares it (started in the system
folder, as "Run as administrator" from Explorer starts it), quillet-hub.exe serves port 80
to EAs and a console on Linux, and Ctrl+C ends it cleanly.

Usage: wine_smoke_test.py dist/quillet-hub-windows-x64.zip (root; exit 77 otherwise), with
WINEPREFIX naming a prefix for this run alone, or unset for a new one."""
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import hubtest  # noqa: E402

WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run.sh")
FOLDER = "Händler Kopie 名前"  # a program folder outside any ANSI code page
MASTER = ("Main", 9001, "pw")
RECEIVER = ("Ann", 701)
OTHER = "127.0.0.2"  # another machine on the network: needs a login
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"  # an app.log entry's time
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
EA_FILES = ["MT4_Master_Sender_EA.mq4", "MT4_Slave_Receiver_EA.mq4", "MT5_Master_Sender_EA.mq5",
            "MT5_Slave_Receiver_EA.mq5"]


SYSTEM_FOLDER = "C:\\windows\\system32"
PROMPT = "Press Enter to close this window."


def wine(program, folder):
    return [WINE_RUN, os.path.join(folder, program)]


def system_folder():
    """The Wine prefix's C:\\windows\\system32 as a Linux path."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")


def moved_line(folder):
    return ("Started in the Windows system folder %s: working in the program's folder Z:%s "
            "instead." % (SYSTEM_FOLDER, folder.replace("/", "\\")))


def terminal_text(raw):
    """What Wine's console wrote to a terminal, as text: it moves the cursor for each space."""
    text = raw.decode("utf-8", "replace").replace("\r", "")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


class OnATerminal:
    """A Windows program whose output goes to a terminal, so that Wine gives it a console of
    its own, as Windows does for a program double-clicked in Explorer; its input is that
    terminal too (keys can be sent) or, with `no_input`, at its end from the start."""

    def __init__(self, command, cwd, no_input):
        self.master, terminal = pty.openpty()
        self.proc = subprocess.Popen(command, cwd=cwd,
                                     stdin=subprocess.DEVNULL if no_input else terminal,
                                     stdout=terminal, stderr=terminal)
        os.close(terminal)
        self.raw = b""

    def read_until(self, text, timeout):
        """The text so far, once it holds `text` (None: once the program has closed the
        terminal) or `timeout` seconds have passed."""
        end = time.time() + timeout
        while (text is None or text not in terminal_text(self.raw)) and time.time() < end:
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    self.raw += os.read(self.master, 4096)
                except OSError:  # the program has ended and closed the terminal
                    break
        return terminal_text(self.raw)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)


def hold_port_80(kind):
    """A Linux process holding port 80 (TCP listening, or UDP), as some other server would."""
    script = ("import socket,sys,time;s=socket.socket(socket.AF_INET,socket.%s);"
              "s.bind(('0.0.0.0',80));%sprint('ready',flush=True);time.sleep(120)"
              % (kind, "s.listen();" if kind == "SOCK_STREAM" else ""))
    holder = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "ready"
    return holder


def stop(holder):
    holder.kill()
    holder.wait()
    holder.stdout.close()


def lines(output):
    """Console lines without the CR that a Windows program's text output puts before LF."""
    return [line.rstrip("\r") for line in output]


def post_trades(trade_str, password=MASTER[2]):
    body = urllib.parse.urlencode({"trade_str": trade_str, "master_number": MASTER[1],
                                   "password": password})
    return hubtest.request("POST", "/api-add-orders", body, FORM)[2]


class WineSmokeTest(hubtest.HubTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="quillet-wine-smoke-")
        cls.folder = os.path.join(cls.root, FOLDER)
        with zipfile.ZipFile(ZIP) as package:
            package.extractall(cls.folder)
        if not os.path.isdir(system_folder()):  # a new prefix, made by its first program
            subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                           check=True, timeout=120)
        start = time.time()
        cls.setup = subprocess.run(wine("quillet-setup.exe", cls.folder), cwd=system_folder(),
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=120)
        print("quillet-setup.exe (Wine's start included): %.1f s" % (time.time() - start),
              file=sys.stderr)
        hubtest.seed(cls.folder, master=MASTER, slaves=[RECEIVER])

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], check=False)
        shutil.rmtree(cls.root, ignore_errors=True)

    def start_hub(self, started_in=None):
        return hubtest.Hub(started_in or self.folder, command=wine("quillet-hub.exe", self.folder))

    def test_1_setup_prepares_route_and_env_in_the_program_folder(self):
        self.assertEqual(self.setup.returncode, 0, self.setup.stderr)
        # Started in the system folder, it works in its own, and says so first.
        self.assertEqual(lines(self.setup.stdout.splitlines())[0], moved_line(self.folder))
        self.assertFalse({"route", ".env"} & set(os.listdir(system_folder())))
        for name in ("slave_accounts", "master_account", "open_trades", "totp_table"):
            self.assertIn("Created route/%s.db" % name, self.setup.stdout)
        self.assertTrue(hubtest.secret_key(self.folder))
        # Its message names the .env file by its Windows path, non-ASCII folder included.
        self.assertIn(FOLDER + "\\.env", self.setup.stdout)
        route = sorted(os.listdir(os.path.join(self.folder, "route")))
        self.assertEqual(route, ["master_account.db", "mt4_receiver.txt", "mt4_sender.txt",
                                 "mt5_receiver.txt", "mt5_sender.txt", "open_trades.db",
                                 "slave_accounts.db", "totp_table.db"])

    def test_2_setup_asks_for_enter_only_in_a_window_of_its_own(self):
        # Run again from its own folder, which it keeps: nothing is left to create. Wine's cmd
        # stands for a Command Prompt, whose console the program shares.
        alone = wine("quillet-setup.exe", self.folder)
        from_cmd = [WINE_RUN, "cmd", "/c", "quillet-setup.exe"]
        for command, no_input, asks in ((alone, True, True), (alone, False, True),
                                        (from_cmd, False, False)):
            with self.subTest(command=command[1:], no_input=no_input):
                run = OnATerminal(command, self.folder, no_input)
                try:
                    if asks and not no_input:
                        run.read_until(PROMPT, 60)
                        time.sleep(1)
                        self.assertIsNone(run.proc.poll(), "ended before Enter")
                        os.write(run.master, b"\r")
                    self.assertEqual(run.proc.wait(60), 0)
                    text = run.read_until(None, 10)
                    self.assertIn("All database files and tables are present.", text)
                    self.assertNotIn("system folder", text)
                    self.assertEqual(text.rstrip("\n").endswith(PROMPT), asks, text)
                finally:
                    run.close()

    def test_3_a_port_80_holder_the_table_cannot_name_is_left_alone(self):
        # Wine's socket table gives every socket's owner as pid 0, which is never ended: the
        # Linux holder survives and the hub says the port is taken. Started in the system
        # folder, the hub too moves to its own first.
        holder = hold_port_80("SOCK_STREAM")
        try:
            hub = self.start_hub(started_in=system_folder())
            self.assertEqual(hub.proc.wait(60), 1)
            time.sleep(0.1)
            self.assertEqual(lines(hub.stdout())[:1], [moved_line(self.folder)])
            self.assertIsNone(holder.poll())
            self.assertFalse([l for l in hub.stdout() if l.startswith("Killing process")])
            refusals = [l for l in lines(hub.stderr())
                        if l.startswith("ERROR:root:The hub cannot serve: ")]
            self.assertEqual(len(refusals), 1, hub.stderr())
            self.assertIn("(0.0.0.0, 80)", refusals[0])
        finally:
            stop(holder)

    def test_4_serves_eas_and_console_then_stops_on_ctrl_c(self):
        udp = hold_port_80("SOCK_DGRAM")  # a UDP socket on port 80 is no reason to end anyone
        try:
            start = time.time()
            hub = self.start_hub().wait_ready(timeout=60)
            print("quillet-hub.exe ready in %.1f s" % (time.time() - start), file=sys.stderr)
            self.assertIsNone(udp.poll())
            self.check_greeting(hub)
            self.check_trade_copy()
            token = self.check_login_from_another_machine()
            self.check_console_pages(token)
            self.check_ea_download(token)
            self.assertEqual(hub.stop(signal.SIGINT, timeout=30), 0, hub.stderr())
            self.assertIn("Quillet hub stopped.", lines(hub.stderr()))
            # app.log beside the programs, in the non-ASCII folder, holds the start, the
            # refused start of the test before and this stop.
            log = hubtest.app_log_text(self.folder)
            for entry in (r"ERROR:%s The hub cannot serve: " % STAMP,
                          r"INFO:%s Quillet hub started, serving on http://" % STAMP,
                          r"INFO:%s Quillet hub stopped\.$" % STAMP):
                self.assertRegex(log, re.compile("^" + entry, re.M))
        finally:
            stop(udp)

    def check_greeting(self, hub):
        out = lines(hub.stdout())
        self.assertIn("Welcome to Tarnwick Software Services.", out)
        self.assertFalse([l for l in out if "system folder" in l])  # it keeps where it started
        self.assertIn("http://%s:80" % hubtest.HOST_ADDRESS, out)

    def check_trade_copy(self):
        admitted = hubtest.wait_until(
            lambda: hubtest.request("GET", "/api-slave-account")[2] == b"701", 10)
        self.assertTrue(admitted)
        self.assertTrue(hubtest.wait_until(lambda: post_trades("1,EURUSD,0.1,buy|2,XAUUSD,0.5,sell")
                                           == b"success", 10))
        self.assertEqual(post_trades("3,EURUSD,0.1,buy", password="wrong"), b"not_allowed")
        _, _, served = hubtest.request("GET", "/api-master-orders?slave_number=701")
        self.assertEqual(served, b"1,EURUSD,0.1,buy|2,XAUUSD,0.5,sell")

    def check_login_from_another_machine(self):
        status, _, _ = hubtest.request("GET", "/mql_files", source=OTHER)
        self.assertEqual(status, 302)
        code = hubtest.totp_now(hubtest.login_secret(self.folder))
        status, _, data = hubtest.request("POST", "/login", json.dumps({"totp": code}),
                                          {"Content-Type": "application/json"}, source=OTHER)
        self.assertEqual(status, 200, data)
        return json.loads(data)["token"]

    def check_console_pages(self, token):
        cookie = {"Cookie": "access_token=" + token}
        for path in ("/home", "/mql_files", "/app_log"):
            status, headers, body = hubtest.request("GET", path, headers=cookie, source=OTHER)
            self.assertEqual(status, 200, path)
            self.assertIn(b"</html>", body, path)
        status, headers, _ = hubtest.request("GET", "/static/css/console.css")
        self.assertEqual((status, headers.get("content-type")), (200, "text/css; charset=utf-8"))

    def check_ea_download(self, token):
        body = urllib.parse.urlencode({"not_allowed_message": "Not for this account",
                                       "copyright": "Zoë Händler", "link": "example.com"})
        headers = dict(FORM, Cookie="access_token=" + token)
        status, reply_headers, data = hubtest.request("POST", "/set_input_fields", body,
                                                      headers, source=OTHER)
        self.assertEqual((status, reply_headers.get("content-type")), (200, "application/zip"))
        with zipfile.ZipFile(io.BytesIO(data)) as package:
            self.assertEqual(sorted(package.namelist()), EA_FILES)
            receiver = package.read("MT4_Slave_Receiver_EA.mq4").decode("utf-8")
        self.assertIn("http://%s" % hubtest.HOST_ADDRESS, receiver)
        self.assertIn("Zoë Händler", receiver)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ZIP = os.path.abspath(sys.argv[1])
    hubtest.enter_namespace()
    hubtest.prepare_namespace()
    # Wine's sockets belong to its wineserver, so this namespace needs a prefix of its own:
    # the caller's (a copy of a booted one, scripts/test-windows.sh) or a new one.
    own_prefix = "WINEPREFIX" not in os.environ
    if own_prefix:
        os.environ["WINEPREFIX"] = tempfile.mkdtemp(prefix="quillet-wine-prefix-")
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
        if own_prefix:  # with the lock file scripts/wine-run.sh keeps beside it
            shutil.rmtree(os.environ["WINEPREFIX"], ignore_errors=True)
            os.remove(os.environ["WINEPREFIX"] + ".lock")
    sys.exit(0 if result.wasSuccessful() else 1)
