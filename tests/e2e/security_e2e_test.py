"""Security of the real hub: static paths that try to leave static/, SQL metacharacters in
every stored text, forged tokens, login guessing, cross-site requests from the hub's own
address, and secrets kept out of its console output and its log file."""
import http.client
import json
import os
import shutil
import sys
import time
import urllib.parse

import jwt  # Debian's python3-jwt, an independent token maker

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

OWN = hubtest.HOST_ADDRESS  # admitted without a token
OTHER = "127.0.0.2"         # any other machine
ADMITTED_PAGE = "/mql_files"
JSON = {"Content-Type": "application/json"}

# Texts that break SQL assembled from strings; none holds "," or "|", which the trade list
# text cannot carry.
NASTY = ["O'Brien", "a\"b", "x; DELETE FROM account_details", "-- comment", "/* c */",
         "'); DROP TABLE account_details;--", "' OR '1'='1", "\\'; --", "%_*", "Zoë 名前"]


def raw_get(path, method="GET"):
    request = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
               % (method, path)).encode("latin-1")
    reply, _ = hubtest.raw_exchange(request)
    return hubtest.status_of(reply), reply.partition(b"\r\n\r\n")[2]


def log_in(work, source=OTHER):
    body = json.dumps({"totp": hubtest.totp_now(hubtest.login_secret(work))})
    status, headers, data = hubtest.request("POST", "/login", body, JSON, source=source)
    assert status == 200, data
    return json.loads(data)


def admitted(cookie=None, source=OTHER, headers=None):
    """The status of an admitted page, 200 when let in and 302 when refused."""
    all_headers = dict(headers or {})
    if cookie is not None:
        all_headers["Cookie"] = "access_token=" + cookie
    status, reply_headers, _ = hubtest.request("GET", ADMITTED_PAGE, headers=all_headers,
                                               source=source)
    if status == 302:
        assert reply_headers.get("location") == "/", reply_headers
    return status


def refreshed_cookies(refresh_token):
    """The cookies that POST /refresh-token sets, by name."""
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=10, source_address=(OTHER, 0))
    try:
        conn.request("POST", "/refresh-token", headers={"Cookie": "refresh_token=" +
                                                        refresh_token})
        res = conn.getresponse()
        res.read()
        assert res.status == 200, res.status
        cookies = [v for k, v in res.getheaders() if k.lower() == "set-cookie"]
        return {c.split("=", 1)[0]: c.split("=", 1)[1].split(";")[0] for c in cookies}
    finally:
        conn.close()


class StaticPathTest(hubtest.HubTestCase):
    def test_paths_outside_static_are_never_served(self):
        parent = hubtest.temp_folder("quillet-prog-")
        program = os.path.join(parent, "prog")
        os.mkdir(program)
        for name in ("static", "templates"):
            shutil.copytree(os.path.join(hubtest.build_dir(), name), os.path.join(program, name))
        shutil.copy(os.path.join(hubtest.build_dir(), "quillet-hub"), program)
        for path in (os.path.join(program, "secret.txt"), os.path.join(parent, "secret.txt")):
            with open(path, "w") as f:
                f.write("MARKER-OUTSIDE")
        with open(os.path.join(program, "static", "ok.txt"), "w") as f:
            f.write("MARKER-INSIDE")
        os.symlink("../secret.txt", os.path.join(program, "static", "link.txt"))
        work = hubtest.make_workdir()
        hubtest.Hub(work, program=os.path.join(program, "quillet-hub")).wait_ready()
        secret = os.path.join(program, "secret.txt")
        for path in ("/static/ok.txt", "/static/ok%2etxt", "/static/./ok.txt"):
            self.assertEqual(raw_get(path), (200, b"MARKER-INSIDE"), path)
        attempts = [
            "/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/%2E%2E%2Fsecret.txt",
            "/static/..%2fsecret.txt", "/static/%252e%252e/secret.txt",
            "/static/%252e%252e%252fsecret.txt", "/static/..\\secret.txt",
            "/static/..%5csecret.txt", "/static/%5c..%5csecret.txt", "/static/css/../../secret.txt",
            "/static/./../secret.txt", "/static/../../secret.txt", "/static/....//secret.txt",
            "/static/ok.txt/../../secret.txt", "/static/%c0%ae%c0%ae/secret.txt",
            "/static/..%00/secret.txt", "/static/" + secret, "/static/%2f" + secret[1:],
            "/static/" + urllib.parse.quote(secret, safe=""), "/static/link.txt",
            "/static/../.env", "/static/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
            "/%2e%2e/secret.txt", "/static%2f..%2fsecret.txt"]
        for path in attempts:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    status, body = raw_get(path, method)
                    self.assertIn(status, (400, 404), body[:100])
                    self.assertNotIn(b"MARKER-OUTSIDE", body)
                    self.assertNotIn(b"SECRET_KEY", body)
                    self.assertNotIn(b"root:", body)


class SqlTextTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()

    def tables(self, file):
        return hubtest.sql(self.work, file, "SELECT name FROM sqlite_master WHERE type='table'")

    def test_trade_symbols_and_types_and_master_password(self):
        password = "pw'); DROP TABLE master_details;--"
        hubtest.seed(self.work, ("Main", 7001, password), [("Slave", 8001)])
        hubtest.Hub(self.work).wait_ready()
        # Only ASCII letters change case in the store, so the trade texts stay ASCII.
        trades = [(1000 + i, text, 0.5, text) for i, text in enumerate(NASTY) if text.isascii()]
        trade_text = "|".join("%d,%s,%s,%s" % t for t in trades)

        def post(pw):
            body = urllib.parse.urlencode({"trade_str": trade_text, "master_number": 7001,
                                           "password": pw})
            return hubtest.request("POST", "/api-add-orders", body,
                                   {"Content-Type": "application/x-www-form-urlencoded"})[2]

        self.assertTrue(hubtest.wait_until(lambda: post(password) == b"success", 5))
        self.assertEqual(post("' OR '1'='1"), b"not_allowed")
        self.assertEqual(post("x' OR password LIKE '%"), b"not_allowed")
        expected = [(t, s.upper(), lot, o.lower()) for t, s, lot, o in trades]
        self.assertEqual(hubtest.sql(self.work, "open_trades.db",
                                     "SELECT * FROM trade_details ORDER BY ticket"), expected)
        self.assertTrue(hubtest.wait_until(
            lambda: hubtest.request("GET", "/api-slave-account")[2] == b"8001", 5))
        _, _, served = hubtest.request("GET", "/api-master-orders?slave_number=8001")
        self.assertEqual(served.decode(),
                         "|".join("%d,%s,%s,%s" % t for t in expected))
        self.assertEqual(self.tables("master_account.db"), [("master_details",)])
        self.assertEqual(self.tables("open_trades.db"), [("trade_details",)])

    def console(self, method, path, body=None, expect=200):
        status, _, data = hubtest.request(method, path, json.dumps(body) if body else None,
                                          JSON, source=OWN)
        if status == 404:
            self.skipTest("%s is not registered in the hub" % path)
        self.assertEqual(status, expect, data)
        return json.loads(data)

    def test_console_accounts_and_master(self):
        hubtest.Hub(self.work).wait_ready()
        for i, text in enumerate(NASTY):
            self.console("POST", "/accounts/add", {"name": text, "account_number": 500 + i,
                                                   "start_date": "2024-01-01",
                                                   "end_date": "2099-12-31"})
        # Dates are checked for their form, so text in them is refused, never stored.
        for text in NASTY:
            self.console("POST", "/accounts/add", {"name": "n", "account_number": 9999,
                                                   "start_date": text, "end_date": text},
                         expect=400)
        for i, text in enumerate(NASTY):
            name, password = text + " master", text
            saved = self.console("POST", "/master-account/add",
                                 {"name": name, "account_number": str(7000 + i),
                                  "password": password})
            self.assertEqual((saved["data"]["name"], saved["data"]["password"]),
                             (name, password))
            self.assertEqual(self.console("GET", "/master-account/get")["master_account"],
                             {"name": name, "account_number": 7000 + i, "password": password})
        # Adding an account refreshes the list that this reads.
        listed = self.console("GET", "/get_accounts/total")["accounts"]
        self.assertEqual([(a["holder_name"], a["account_number"]) for a in listed],
                         [(t, 500 + i) for i, t in enumerate(NASTY)])
        changed = NASTY[5] + " changed"
        self.console("POST", "/accounts/update/1", {
            "id": 1, "name": changed, "account_number": "500", "start_date": "2024-01-01",
            "end_date": "2099-12-31"})
        self.assertEqual(hubtest.sql(self.work, "slave_accounts.db",
                                     "SELECT name FROM account_details ORDER BY id"),
                         [(t,) for t in [changed] + NASTY[1:]])
        self.assertEqual(self.tables("slave_accounts.db"), [("account_details",)])
        self.assertEqual(self.tables("master_account.db"), [("master_details",)])


class TokenTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()
        self.program = hubtest.program_copy()
        self.hub = hubtest.Hub(self.work, program=os.path.join(self.program, "quillet-hub"))
        self.hub.wait_ready()
        self.key = hubtest.secret_key(self.work)

    def test_forged_tokens_are_refused_from_another_address(self):
        good = log_in(self.work)["token"]
        self.assertEqual(admitted(good), 200)  # the real token opens the page
        claims = jwt.decode(good, self.key, algorithms=["HS256"])
        now = int(time.time())
        header, payload, _ = good.split(".")
        forged = {
            "alg none": jwt.encode(claims, None, algorithm="none"),
            "alg none, signature kept": jwt.encode(claims, None, algorithm="none") +
            good.split(".")[2],
            "HS512 with the same key": jwt.encode(claims, self.key, algorithm="HS512"),
            "HS384 with the same key": jwt.encode(claims, self.key, algorithm="HS384"),
            "another key": jwt.encode(claims, "another-key", algorithm="HS256"),
            "empty key": jwt.encode(claims, "", algorithm="HS256"),
            "expired": jwt.encode(dict(claims, exp=now - 5), self.key, algorithm="HS256"),
            "no expiry": jwt.encode({"sub": claims["sub"]}, self.key, algorithm="HS256"),
            "other subject": jwt.encode(dict(claims, sub="0" * 64), self.key, algorithm="HS256"),
            "signature stripped": header + "." + payload + ".",
            "payload swapped": header + "." + jwt.encode(dict(claims, exp=now + 10 ** 8),
                                                         "x").split(".")[1] + "." +
            good.split(".")[2],
            "empty": "",
            "garbage": "a.b.c",
        }
        for name, token in forged.items():
            with self.subTest(name):
                self.assertEqual(admitted(token), 302)
        # The peer address and the cookie alone decide: no header can stand in for them.
        for headers in ({"X-Forwarded-For": OWN}, {"X-Real-IP": OWN}, {"Forwarded": "for=" + OWN},
                        {"Authorization": "Bearer " + good}):
            with self.subTest(headers):
                self.assertEqual(admitted(headers=headers), 302)
        stderr = self.hub.stderr()
        self.assertIn("ERROR:root:Token has expired", stderr)
        self.assertIn("ERROR:root:JWT Error occurred", stderr)
        self.assertIn("ERROR:root:%s is not allowed to access this API." % OTHER, stderr)

    def test_login_guessing_is_throttled(self):
        right = hubtest.totp_now(hubtest.login_secret(self.work))
        wrong = "000000" if right != "000000" else "111111"
        for _ in range(5):
            status, _, data = hubtest.request("POST", "/login", json.dumps({"totp": wrong}),
                                              JSON, source=OTHER)
            self.assertEqual((status, json.loads(data)["message"]), (400, "Wrong OTP."))
        status, headers, _ = hubtest.request("POST", "/login", json.dumps({"totp": right}),
                                             JSON, source=OTHER)
        self.assertEqual(status, 429)  # even the right code waits out the pause
        self.assertNotIn("set-cookie", headers)
        self.assertEqual(log_in(self.work, source="127.0.0.3")["redirect_url"], "/home")

    def test_cross_site_requests_from_the_own_address_are_refused(self):
        self.assertEqual(admitted(source=OWN), 200)
        self.assertEqual(admitted(source=OWN, headers={"Origin": "http://%s" % OWN,
                                                       "Host": OWN}), 200)
        for headers in ({"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"},
                        {"Host": "evil.example"}, {"Origin": "null"}):
            with self.subTest(headers):
                self.assertEqual(admitted(source=OWN, headers=headers), 302)
        status, headers, body = hubtest.request(
            "POST", "/set_input_fields", "ip_address=6.6.6.6",
            {"Origin": "http://evil.example", "Content-Type": "application/x-www-form-urlencoded"},
            source=OWN)
        # Refused before admission: no post of another site's page reaches a route.
        self.assertEqual((status, headers.get("location"), json.loads(body)),
                         (403, None, {"message": "Refused: the request came from another site's page."}))

    def test_no_secret_reaches_the_console_output(self):
        secrets = {"login key": hubtest.login_secret(self.work), "SECRET_KEY": self.key}
        codes = [hubtest.totp_now(secrets["login key"])]
        first = log_in(self.work)
        for name in ("token", "refresh_token"):
            secrets[name] = first[name]
        for name, value in refreshed_cookies(first["refresh_token"]).items():
            secrets["refreshed " + name] = value
        self.assertEqual(admitted(secrets["refreshed access_token"]), 200)
        for wrong in ("123456", "654321"):
            codes.append(wrong)
            hubtest.request("POST", "/login", json.dumps({"totp": wrong}), JSON, source=OTHER)
        for bad in ("nonsense", jwt.encode({"sub": "x", "exp": 1}, self.key, algorithm="HS256")):
            hubtest.request("POST", "/refresh-token", headers={"Cookie": "refresh_token=" + bad},
                            source=OTHER)
            admitted(bad)
        # A second login under a renewed secret: a code counts once per secret and step.
        renewed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
        hubtest.sql(self.work, "totp_table.db", "UPDATE login_data SET key = ?", (renewed,))
        secrets["renewed key"] = renewed
        codes.append(hubtest.totp_now(renewed))
        secrets["second token"] = log_in(self.work)["token"]
        self.assertEqual(admitted(first["token"]), 302)  # issued under the old secret
        hubtest.request("GET", "/logout", headers={"Cookie": "access_token=" +
                                                   secrets["second token"]}, source=OTHER)
        self.hub.stop()
        # The console output and the log file the console's log page shows.
        outputs = {"console": "\n".join(self.hub.stdout() + self.hub.stderr()),
                   "app.log": hubtest.app_log_text(self.program)}
        self.assertIn("Sign-in refused for %s: wrong code" % OTHER, outputs["app.log"])
        for where, output in outputs.items():
            self.assertIn("HTTP error in /login: Wrong OTP.", output)
            for name, value in secrets.items():
                with self.subTest(where=where, secret=name):
                    self.assertGreater(len(value), 10)
                    self.assertNotIn(value, output)
                    if value.count(".") == 2:  # a token: not even its signature
                        self.assertNotIn(value.split(".")[2], output)
            for code in codes:
                with self.subTest(where=where, code=code):
                    self.assertNotIn(code, output)


if __name__ == "__main__":
    hubtest.main()
