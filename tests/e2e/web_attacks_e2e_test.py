"""What a crafted link, another site's page or a posted text can do to the real hub: state
changed through links, images and posts of another site, framing, headers planted through a
redirect, the terminal endpoints read from another site, and log lines forged with a line
end."""
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
JSON = {"Content-Type": "application/json"}
EVIL = "http://evil.example"
OWN = hubtest.HOST_ADDRESS  # admitted by its address alone
OTHER = "127.0.0.2"         # another machine, admitted by its token


class WebAttackTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()
        hubtest.seed(self.work, ("Main", 7001, "pw"), [("Slave", 8001)])
        self.hub = hubtest.Hub(self.work).wait_ready()
        self.assertTrue(hubtest.wait_until(
            lambda: hubtest.request("GET", "/api-slave-account")[2] == b"8001", 5))

    def post_trades(self, trade_str, headers=None):
        body = urllib.parse.urlencode({"trade_str": trade_str, "master_number": 7001,
                                       "password": "pw"})
        return hubtest.request("POST", "/api-add-orders", body, dict(FORM, **(headers or {})))

    def login_record(self):
        return hubtest.sql(self.work, "totp_table.db", "SELECT key FROM login_data")[0][0]

    def test_links_and_images_of_other_sites_renew_nothing(self):
        """What <img src="http://hub/change_totp"> or a link on any page sends: no Origin,
        and a Referer naming that page or none at all."""
        key = self.login_record()
        for referer in (None, "http://evil.example/page.html", "http://%s:8080/" % OWN):
            headers = {"Host": OWN}
            if referer:
                headers["Referer"] = referer
            with self.subTest(referer=referer):
                status, _, page = hubtest.request("GET", "/change_totp", headers=headers,
                                                  source=OWN)
                self.assertEqual(status, 200)
                self.assertTrue(b'<form method="post" action="/change_totp"' in page,
                                "no asking page: %r" % page[-300:])
                self.assertEqual(self.login_record(), key)
                status, headers_out, _ = hubtest.request("GET", "/logout", headers=headers,
                                                         source=OWN)
                self.assertEqual(status, 200)
                self.assertNotIn("set-cookie", headers_out)
        _, _, page = hubtest.request("GET", "/change_totp", source=OWN,
                                     headers={"Host": OWN, "Referer": "http://%s/create_totp" % OWN})
        self.assertNotEqual(self.login_record(), key)
        self.assertTrue(self.login_record().encode() in page, "the new key is not shown")

    def test_posts_of_other_sites_are_refused_whatever_admits_them(self):
        code = hubtest.totp_now(self.login_record())
        status, _, data = hubtest.request("POST", "/login", json.dumps({"totp": code}), JSON,
                                          source=OTHER)
        self.assertEqual(status, 200, data)
        token = "access_token=" + json.loads(data)["token"]
        account = json.dumps({"name": "Planted", "account_number": 666,
                              "start_date": "2024-01-01", "end_date": "2099-12-31"})
        # A page on another port of the same machine is "same-site": the browser sends the
        # SameSite=Lax token along, and it once admitted the post.
        for origin, source, cookie in (("http://127.0.0.1:8080", OTHER, token),
                                       ("null", OTHER, token), (EVIL, OWN, None)):
            headers = dict(JSON, Origin=origin, **({"Cookie": cookie} if cookie else {}))
            with self.subTest(origin=origin, source=source):
                status, _, data = hubtest.request("POST", "/accounts/add", account, headers,
                                                  source=source)
                self.assertEqual(status, 403, data)
                self.assertEqual(json.loads(data),
                                 {"message": "Refused: the request came from another site's page."})
        status, _, data = hubtest.request("POST", "/login", json.dumps({"totp": code}),
                                          dict(JSON, Origin=EVIL), source=OTHER)
        self.assertEqual(status, 403, data)
        self.assertEqual(hubtest.sql(self.work, "slave_accounts.db",
                                     "SELECT count(*) FROM account_details WHERE name='Planted'"),
                         [(0,)])
        status, _, _ = hubtest.request("POST", "/accounts/add", account,
                                       dict(JSON, Cookie=token, Origin="http://127.0.0.1"),
                                       source=OTHER)
        self.assertEqual(status, 200)  # the console's own page

    def test_no_page_may_be_framed(self):
        for path in ("/", "/home", "/change_totp", "/static/css/console.css", "/nowhere"):
            with self.subTest(path):
                _, headers, _ = hubtest.request("GET", path, source=OWN, headers={"Host": OWN})
                self.assertEqual(headers.get("x-frame-options"), "DENY")
                self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'none'")

    def test_redirect_plants_no_header(self):
        """The link that once set a cookie in the browser of whoever followed it."""
        planted = "/accounts/x%0d%0aSet-Cookie:%20access_token=PLANTED;x=/?;Path=/"
        reply, _ = hubtest.raw_exchange(
            ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % planted).encode())
        head = reply.partition(b"\r\n\r\n")[0].lower()
        self.assertEqual(hubtest.status_of(reply), 404, reply[:300])
        self.assertNotIn(b"set-cookie", head)
        self.assertNotIn(b"planted", head)
        status, headers, _ = hubtest.request("GET", "/get_accounts/a%20b%22%3C/")
        self.assertEqual((status, headers.get("location")), (307, "/get_accounts/a%20b%22%3C"))

    def test_terminal_endpoints_let_no_other_site_read_them(self):
        origin = {"Origin": EVIL}
        replies = {
            "accounts": hubtest.request("GET", "/api-slave-account", headers=origin),
            "positions": hubtest.request("GET", "/api-master-orders?slave_number=8001",
                                         headers=origin),
            "post": self.post_trades("null", origin),  # refused: a page sent it
            "refused input": hubtest.request("GET", "/api-master-orders?slave_number=x",
                                             headers=origin),
        }
        for path in ("/api-slave-account", "/api-master-orders", "/api-add-orders"):
            replies["preflight " + path] = hubtest.request(
                "OPTIONS", path, headers=dict(origin, **{"Access-Control-Request-Method": "GET"}))
        self.assertEqual(replies["accounts"][2], b"8001")
        self.assertEqual(replies["post"][0], 403)
        self.assertEqual(self.post_trades("null")[2], b"order_not_found")  # as the EAs post
        for name, (status, headers, _) in replies.items():
            with self.subTest(name):
                self.assertNotIn("access-control-allow-origin", headers)
                self.assertNotIn("access-control-allow-methods", headers)
                if name.startswith("preflight"):
                    self.assertEqual(status, 405)
        # The console keeps the cross-origin answers it had.
        _, headers, _ = hubtest.request("GET", "/", headers=origin)
        self.assertEqual(headers.get("access-control-allow-origin"), EVIL)

    def test_posted_line_ends_forge_no_log_line(self):
        forged = "1,EURUSD,x\nWARNING:root:forged by the sender\r\nERROR:root:also forged,buy"
        self.assertIn(self.post_trades(forged)[2], (b"success", b"failed"))
        self.hub.stop()
        lines = self.hub.stderr()
        self.assertEqual([line for line in lines if line.startswith(
            ("WARNING:root:forged", "ERROR:root:also"))], [])
        logged = [l for l in lines if "forged by the sender" in l]
        self.assertEqual(len(logged), 1, lines)
        self.assertIn("x\\nWARNING:root:forged by the sender\\x0d\\nERROR:root:also forged",
                      logged[0])


if __name__ == "__main__":
    hubtest.main()
