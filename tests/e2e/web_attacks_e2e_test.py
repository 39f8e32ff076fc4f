"""What a crafted link, another site's page or a posted text can do to the real hub: headers
planted through a redirect, the terminal endpoints read from another site, and log lines
forged with a line end."""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
EVIL = "http://evil.example"


class WebAttackTest(hubtest.HubTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = hubtest.make_workdir()
        hubtest.seed(cls.work, ("Main", 7001, "pw"), [("Slave", 8001)])

    def setUp(self):
        self.hub = hubtest.Hub(self.work).wait_ready()
        self.assertTrue(hubtest.wait_until(
            lambda: hubtest.request("GET", "/api-slave-account")[2] == b"8001", 5))

    def post_trades(self, trade_str, headers=None):
        body = urllib.parse.urlencode({"trade_str": trade_str, "master_number": 7001,
                                       "password": "pw"})
        return hubtest.request("POST", "/api-add-orders", body, dict(FORM, **(headers or {})))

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
            "post": self.post_trades("null", origin),
            "refused input": hubtest.request("GET", "/api-master-orders?slave_number=x",
                                             headers=origin),
        }
        for path in ("/api-slave-account", "/api-master-orders", "/api-add-orders"):
            replies["preflight " + path] = hubtest.request(
                "OPTIONS", path, headers=dict(origin, **{"Access-Control-Request-Method": "GET"}))
        self.assertEqual(replies["accounts"][2], b"8001")
        self.assertEqual(replies["post"][2], b"order_not_found")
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
