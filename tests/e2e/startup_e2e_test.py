"""Start-up and shutdown of the real binary on port 80 in a private namespace."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

JWT_PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has python3-jwt


def token_verifies(token, key):
    check = ("import jwt,sys; jwt.decode(sys.argv[1], sys.argv[2], algorithms=['HS256']);"
             "print('ok')")
    run = subprocess.run([JWT_PYTHON, "-c", check, token, key], capture_output=True, text=True)
    return run.stdout.strip() == "ok"


def log_in(work):
    body = json.dumps({"totp": hubtest.totp_now(hubtest.login_secret(work))})
    status, _, data = hubtest.request("POST", "/login", body,
                                      {"Content-Type": "application/json"})
    assert status == 200, data
    return json.loads(data)["token"]


class StartupTest(hubtest.HubTestCase):
    def test_greeting_ends_with_url_and_sigint_exits_cleanly(self):
        work = hubtest.make_workdir()
        hub = hubtest.Hub(work).wait_ready()
        self.assertEqual(hub.stop(signal.SIGINT), 0)
        out = hub.stdout()
        while out and out[-1] == "":
            out.pop()
        self.assertEqual(out[-2:], ["Your app host on:", "http://%s:80" % hubtest.HOST_ADDRESS])
        self.assertIn("Welcome to Tarnwick Software Services.", out)
        self.assertEqual(out[1], "=" * 99)
        self.assertFalse([l for l in hub.stderr() if "update_data" in l], hub.stderr())

    def test_last_of_several_host_addresses_is_the_hubs_own(self):
        hosts = tempfile.NamedTemporaryFile("w", delete=False, prefix="hosts-")
        hosts.write("127.0.0.1 localhost\n10.77.0.9 %s\n%s %s\n"
                    % (hubtest.HOST_NAME, hubtest.HOST_ADDRESS, hubtest.HOST_NAME))
        hosts.close()
        subprocess.run(["mount", "--bind", hosts.name, "/etc/hosts"], check=True)
        try:
            hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()
            self.assertEqual(hub.stop(), 0)
            self.assertIn("http://%s:80" % hubtest.HOST_ADDRESS, hub.stdout())
        finally:
            subprocess.run(["umount", "/etc/hosts"], check=True)
            os.unlink(hosts.name)

    def test_sigterm_exits_cleanly(self):
        hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()
        self.assertEqual(hub.stop(signal.SIGTERM), 0)

    def test_process_on_port_80_is_killed_with_its_line(self):
        squatter = subprocess.Popen([sys.executable, "-c",
                                     "import socket,time;s=socket.socket();"
                                     "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);"
                                     "s.bind(('0.0.0.0',80));s.listen();time.sleep(60)"])
        time.sleep(0.5)
        hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()
        self.assertEqual(squatter.wait(5), -signal.SIGKILL)
        self.assertIn("Killing process on port 80 (PID: %d)" % squatter.pid, hub.stdout())
        self.assertEqual(hub.stop(), 0)

    def test_a_listener_slow_to_let_go_of_port_80_is_waited_for(self):
        # A server whose worker keeps the listening socket half a second after the server
        # itself was ended: the hub ends the server (the lower pid) and binds once the worker
        # has let go.
        script = ("import os,socket,time\n"
                  "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                  "s.bind(('0.0.0.0',80));s.listen()\n"
                  "parent=os.getpid()\n"
                  "child=os.fork()\n"
                  "if child==0:\n"
                  "    while os.getppid()==parent: time.sleep(0.01)\n"
                  "    time.sleep(0.5);os._exit(0)\n"
                  "print(child,flush=True);time.sleep(60)\n")
        squatter = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                    text=True)
        worker = int(squatter.stdout.readline())
        hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()
        self.assertEqual(squatter.wait(5), -signal.SIGKILL)
        kills = [l for l in hub.stdout() if l.startswith("Killing process")]
        self.assertEqual(kills, ["Killing process on port 80 (PID: %d)" % squatter.pid])
        self.assertGreater(worker, squatter.pid)
        status, _, _ = hubtest.request("GET", "/api-slave-account")
        self.assertEqual(status, 200)
        self.assertEqual(hub.stop(), 0)

    def test_a_udp_listener_on_port_80_is_left_alone(self):
        udp = subprocess.Popen([sys.executable, "-c",
                                "import socket,time;s=socket.socket(socket.AF_INET,"
                                "socket.SOCK_DGRAM);s.bind(('0.0.0.0',80));time.sleep(60)"])
        try:
            time.sleep(0.5)
            hub = hubtest.Hub(hubtest.make_workdir()).wait_ready()
            status, _, _ = hubtest.request("GET", "/api-slave-account")
            self.assertEqual(status, 200)
            self.assertIsNone(udp.poll())
            self.assertFalse([l for l in hub.stdout() if l.startswith("Killing process")])
            self.assertEqual(hub.stop(), 0)
        finally:
            udp.kill()
            udp.wait()

    def test_dotenv_in_a_parent_is_loaded_and_the_environment_wins(self):
        parent = hubtest.temp_folder("quillet-env-")
        with open(os.path.join(parent, ".env"), "w") as f:
            f.write("# hub settings\nSECRET_KEY=from-the-file\n")
        for env, key in (({}, "from-the-file"), ({"SECRET_KEY": "from-env"}, "from-env")):
            work = hubtest.make_workdir(parent)  # a fresh secret: a code counts once a step
            hub = hubtest.Hub(work, env).wait_ready()
            token = log_in(work)
            self.assertTrue(token_verifies(token, key), key)
            self.assertFalse(token_verifies(token, "something-else"))
            self.assertEqual(hub.stop(), 0)

    def test_missing_static_folder_ends_the_start_naming_it(self):
        program_dir = hubtest.temp_folder("quillet-prog-")
        program = os.path.join(program_dir, "quillet-hub")
        shutil.copy(os.path.join(hubtest.build_dir(), "quillet-hub"), program)
        hub = hubtest.Hub(hubtest.make_workdir(), program=program)
        code = hub.proc.wait(20)
        time.sleep(0.1)
        self.assertNotEqual(code, 0)
        self.assertTrue(any(os.path.join(program_dir, "static") in l for l in hub.stderr()),
                        hub.stderr())
        # The error that ends the hub reaches its log page as well.
        ending = [line for line in hubtest.app_log_text(program_dir).splitlines()
                  if line.startswith("ERROR:") and "The hub ends on an error: " in line]
        self.assertEqual(len(ending), 1, hubtest.app_log_text(program_dir))
        self.assertIn(os.path.join(program_dir, "static"), ending[0])

    def test_copied_program_folder_serves_its_own_static_files(self):
        program_dir = hubtest.temp_folder("quillet-prog-")
        for name in ("static", "templates"):
            shutil.copytree(os.path.join(hubtest.build_dir(), name),
                            os.path.join(program_dir, name))
        with open(os.path.join(program_dir, "static", "marker.txt"), "w") as f:
            f.write("copied")
        shutil.copy(os.path.join(hubtest.build_dir(), "quillet-hub"), program_dir)
        hub = hubtest.Hub(hubtest.make_workdir(),
                          program=os.path.join(program_dir, "quillet-hub")).wait_ready()
        status, _, body = hubtest.request("GET", "/static/marker.txt")
        self.assertEqual((status, body), (200, b"copied"))
        self.assertEqual(hub.stop(), 0)


class CurlCrossCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = hubtest.make_workdir()
        cls.hub = hubtest.Hub(cls.work).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.hub.stop()

    def curl(self, *args):
        return subprocess.run(["curl", "-s", "-S", "--max-time", "60"] + list(args),
                              capture_output=True)

    def test_compressed_reply(self):
        css = [f for f in os.listdir(os.path.join(hubtest.build_dir(), "static", "css"))][0]
        with open(os.path.join(hubtest.build_dir(), "static", "css", css), "rb") as f:
            original = f.read()
        self.assertGreaterEqual(len(original), 1000)
        run = self.curl("--compressed", "-D", "-", "http://127.0.0.1/static/css/" + css)
        head, _, body = run.stdout.partition(b"\r\n\r\n")
        self.assertIn(b"content-encoding: gzip", head.lower())
        self.assertEqual(body, original)

    def upload(self, size, *extra):
        path = os.path.join(hubtest.temp_folder("quillet-body-"), "body")
        with open(path, "wb") as f:
            f.write(b"trade_str=" + b"1" * (size - len("trade_str=")))
        return self.curl("-w", "\n%{http_code}", "-H",
                         "Content-Type: application/x-www-form-urlencoded",
                         "--data-binary", "@" + path, *extra,
                         "http://127.0.0.1/api-add-orders")

    def test_ten_million_bytes_with_expect_continue_reach_the_route(self):
        run = self.upload(10_000_000, "-H", "Expect: 100-continue")
        self.assertTrue(run.stdout.endswith(b"\n422"), run.stdout[-200:])  # fields missing
        run = self.upload(10_000_001, "-H", "Expect: 100-continue")
        self.assertEqual(run.stdout, b"So, many trades are there\n413")

    def test_chunked_upload(self):
        run = self.upload(5_000, "-H", "Transfer-Encoding: chunked")
        self.assertTrue(run.stdout.endswith(b"\n422"), run.stdout)
        run = self.upload(10_000_001, "-H", "Transfer-Encoding: chunked")
        self.assertEqual(run.stdout, b"So, many trades are there\n413")


if __name__ == "__main__":
    hubtest.main()
