"""Shared harness for the whole-program tests: runs the real quillet-hub binary inside a
private network, PID, mount and UTS namespace, so port 80, port clearing and the host
name are exercised for real and nothing outside the test can be touched."""
import atexit
import base64
import hashlib
import hmac
import http.client
import os
import resource
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST_NAME = "quillet-e2e"
HOST_ADDRESS = "10.77.0.2"  # the hub's own ip_address inside the namespace
SKIP = 77


def enter_namespace():
    """Re-runs this script in fresh namespaces (as root), or exits with the skip code."""
    if os.environ.get("QUILLET_IN_NETNS") == "1":
        return
    if os.geteuid() != 0:
        print("SKIP: whole-program tests need root for network namespaces and port 80")
        sys.exit(SKIP)
    env = dict(os.environ, QUILLET_IN_NETNS="1")
    cmd = ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--mount", "--uts",
           sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd, env=env))


def prepare_namespace():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["hostname", HOST_NAME], check=True)
    subprocess.run(["ip", "addr", "add", HOST_ADDRESS + "/32", "dev", "lo"], check=True)
    hosts = tempfile.NamedTemporaryFile("w", delete=False, prefix="hosts-")
    hosts.write("127.0.0.1 localhost\n%s %s\n" % (HOST_ADDRESS, HOST_NAME))
    hosts.close()
    subprocess.run(["mount", "--bind", hosts.name, "/etc/hosts"], check=True)
    # Not unlinked yet: a test may mount over /etc/hosts again, which needs a linked file.
    atexit.register(os.unlink, hosts.name)


def build_dir():
    return os.environ["QUILLET_BUILD_DIR"]


def temp_folder(prefix, parent=None):
    """A new folder that is removed when the test process ends."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


def make_workdir(parent=None):
    """A working directory with route/ and its databases made by quillet-setup, removed
    when the test process ends."""
    work = temp_folder("quillet-e2e-", parent)
    subprocess.run([os.path.join(build_dir(), "quillet-setup"), work], check=True,
                   stdout=subprocess.DEVNULL)
    return work


def program_copy():
    """A private program folder: quillet-hub with its static/ and templates/, where the hub
    writes its app.log; gives the folder's path (the program is "quillet-hub" in it). The
    folder is removed when the test process ends."""
    program = temp_folder("quillet-prog-")
    for name in ("static", "templates"):
        shutil.copytree(os.path.join(build_dir(), name), os.path.join(program, name))
    # Linked where it can be: with its debug information the binary is over 100 MB.
    binary = os.path.join(build_dir(), "quillet-hub")
    try:
        os.link(binary, os.path.join(program, "quillet-hub"))
    except OSError:
        shutil.copy(binary, program)
    return program


def app_log_text(program):
    """app.log of a program folder and its older files, oldest first, as one text."""
    text = ""
    for name in ("app.log.2", "app.log.1", "app.log"):
        path = os.path.join(program, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text += f.read()
    return text


def totp_now(secret, at=None):
    key = base64.b32decode(secret)
    counter = int((time.time() if at is None else at) // 30)
    digest = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    code = (struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000
    return "%06d" % code


def login_secret(work):
    with sqlite3.connect(os.path.join(work, "route", "totp_table.db")) as db:
        return db.execute("SELECT key FROM login_data").fetchone()[0]


def sql(work, file, statement, params=()):
    with sqlite3.connect(os.path.join(work, "route", file)) as db:
        rows = db.execute(statement, params).fetchall()
        db.commit()
        return rows


def secret_key(work):
    """The SECRET_KEY that quillet-setup wrote into the working directory's .env."""
    with open(os.path.join(work, ".env")) as f:
        for line in f:
            if line.startswith("SECRET_KEY="):
                return line.strip().split("=", 1)[1]
    raise AssertionError("no SECRET_KEY in .env")


def seed(work, master=None, slaves=(), trades=()):
    """Writes rows straight into the databases: master (name, number, password), slaves
    (name, number) switched on with no date bounds, trades (ticket, symbol, lots, type)."""
    if master:
        sql(work, "master_account.db", "INSERT INTO master_details VALUES (?, ?, ?)", master)
    for name, number in slaves:
        sql(work, "slave_accounts.db", "INSERT INTO account_details (name, account_number, "
            "enabled, start_date, end_date) VALUES (?, ?, 1, NULL, NULL)", (name, number))
    for trade in trades:
        sql(work, "open_trades.db", "INSERT INTO trade_details VALUES (?, ?, ?, ?)", trade)


def wait_until(check, timeout, interval=0.02):
    """Polls `check` until it gives a true value (returned) or `timeout` seconds pass (None)."""
    end = time.time() + timeout
    while True:
        value = check()
        if value or time.time() >= end:
            return value
        time.sleep(interval)


def raw_connect(source="127.0.0.1", host="127.0.0.1", timeout=5):
    return socket.create_connection((host, 80), timeout=timeout, source_address=(source, 0))


def read_until_closed(sock, limit):
    """Reads until the peer closes or `limit` seconds pass; gives (bytes, seconds until the
    close or None when still open)."""
    start = time.time()
    data = b""
    while time.time() - start < limit:
        sock.settimeout(max(0.01, limit - (time.time() - start)))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            return data, time.time() - start
        if not chunk:
            return data, time.time() - start
        data += chunk
    return data, None


def raw_exchange(data, limit=5, source="127.0.0.1"):
    """Sends raw bytes on a fresh connection; gives (reply bytes, seconds until closed)."""
    with raw_connect(source) as sock:
        sock.sendall(data)
        return read_until_closed(sock, limit)


def status_of(raw):
    """The status code of the first reply in raw bytes, or None."""
    if not raw.startswith(b"HTTP/1."):
        return None
    return int(raw.split(b" ", 2)[1])


class Hub:
    """One running quillet-hub; its standard output and error are collected. Every hub
    started is ended when the test process ends, whatever the test did."""
    running = []

    def __init__(self, work, env=None, program=None, command=None, limits=None):
        """`command`, when given, is the whole command line (a program run through Wine).
        `limits` maps resource limits (resource.RLIMIT_*) to the (soft, hard) pair the hub
        starts with; the hub raises a soft limit up to its hard one by itself."""
        self.out, self.err = [], []
        run_env = dict(os.environ, BROWSER="true")
        run_env.pop("SECRET_KEY", None)
        run_env.update(env or {})
        command = command or [program or os.path.join(build_dir(), "quillet-hub")]

        def set_limits():
            for which, pair in (limits or {}).items():
                resource.setrlimit(which, pair)

        # No input: a Windows hub that ends on an error with a console of its own (Wine
        # makes one when the input is a terminal) waits for Enter on it.
        self.proc = subprocess.Popen(command, cwd=work, env=run_env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=set_limits)
        Hub.running.append(self.proc)
        for stream, sink in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._drain, args=(stream, sink), daemon=True).start()

    @staticmethod
    def _drain(stream, sink):
        for line in iter(stream.readline, b""):
            sink.append(line.decode("utf-8", "replace").rstrip("\n"))
        stream.close()

    def wait_ready(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None:
                raise AssertionError("hub ended early: %s" % "\n".join(self.err))
            try:
                status, _, _ = request("GET", "/api-slave-account")
                if status == 200:
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("hub did not answer on port 80")

    def stop(self, sig=signal.SIGINT, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        time.sleep(0.1)  # let the drain threads take the last lines
        return code

    def stdout(self):
        return list(self.out)

    def stderr(self):
        return list(self.err)


def request(method, path, body=None, headers=None, source="127.0.0.1", host="127.0.0.1",
            timeout=10):
    """One HTTP request to port 80 from `source`; gives (status, headers dict, body bytes)."""
    conn = http.client.HTTPConnection(host, 80, timeout=timeout, source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        data = res.read()
        return res.status, {k.lower(): v for k, v in res.getheaders()}, data
    finally:
        conn.close()


class HubTestCase(unittest.TestCase):
    """Kills any hub a test left running, so the next test finds port 80 free."""

    def tearDown(self):
        for proc in Hub.running:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        Hub.running.clear()


def main():
    enter_namespace()
    prepare_namespace()
    unittest.main(argv=[sys.argv[0], "-v"])
