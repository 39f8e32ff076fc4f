"""Rows that other programs wrote into the hub's files, against the real hub: NULL in any
column and columns the hub does not know. One such row must not empty a whole read."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubtest  # noqa: E402

OWN = hubtest.HOST_ADDRESS  # admitted without a token


def own(path):
    status, _, body = hubtest.request("GET", path, source=OWN, host=OWN)
    return status, body.decode()


def terminal(path):
    return hubtest.request("GET", path)[2].decode()


class StoredNullsTest(hubtest.HubTestCase):
    def setUp(self):
        self.work = hubtest.make_workdir()

    def start(self):
        self.hub = hubtest.Hub(self.work).wait_ready()

    def read_errors(self):
        """The error lines, but for the contact service, which the namespace cannot reach."""
        return [line for line in self.hub.stderr() if line.startswith("ERROR:")
                and "fetching company data" not in line]

    def test_a_slave_row_with_null_text_leaves_the_others_admitted(self):
        hubtest.seed(self.work, slaves=[("Ann", 701)])
        hubtest.sql(self.work, "slave_accounts.db", "INSERT INTO account_details (name, "
                    "account_number, enabled, start_date, end_date) VALUES (NULL, 702, 1, NULL, "
                    "NULL), (NULL, NULL, 1, NULL, NULL)")
        self.start()
        self.assertEqual(hubtest.wait_until(
            lambda: terminal("/api-slave-account") == "701,702", 5), True)
        self.assertEqual(terminal("/api-master-orders?slave_number=701"), "null")
        self.assertEqual(terminal("/api-master-orders?slave_number=702"), "null")
        status, body = own("/get_accounts/total")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["accounts"], [
            {"account_number": 701, "holder_name": "Ann", "status": "Active", "id": 1},
            {"account_number": 702, "holder_name": None, "status": "Active", "id": 2},
            {"account_number": None, "holder_name": None, "status": "Active", "id": 3}])
        status, body = own("/accounts")
        self.assertEqual(status, 200)
        self.assertIn('data-name="Ann" data-account="701"', body)
        self.assertIn('data-name="" data-account="702"', body)
        self.assertEqual(own("/home")[0], 200)
        self.assertEqual(self.read_errors(), [])

    def test_nulls_and_unknown_columns_in_the_other_tables(self):
        hubtest.sql(self.work, "master_account.db",
                    "ALTER TABLE master_details ADD COLUMN broker TEXT")
        hubtest.sql(self.work, "master_account.db",
                    "INSERT INTO master_details VALUES (NULL, 9001, NULL, 'ICM')")
        hubtest.sql(self.work, "open_trades.db",
                    "INSERT INTO trade_details VALUES (5, NULL, NULL, NULL)")
        hubtest.seed(self.work, slaves=[("Ann", 701)])
        self.start()
        self.assertTrue(hubtest.wait_until(
            lambda: terminal("/api-slave-account") == "701", 5))
        # A position without its symbol cannot be copied: the receivers hear of a failure.
        self.assertEqual(terminal("/api-master-orders?slave_number=701"), "-1")
        status, body = own("/master-account/get")
        self.assertEqual(json.loads(body), {"success": True, "master_account": {
            "name": None, "account_number": 9001, "password": None}})
        status, body = own("/master-account")
        self.assertEqual(status, 200)
        self.assertIn('value="9001"', body)
        status, body = own("/master-account-order")
        self.assertEqual(status, 200)
        self.assertIn(">5<", body)
        # A post against a master without a password is refused like any other.
        status, _, reply = hubtest.request(
            "POST", "/api-add-orders", "trade_str=null&master_number=9001&password=x",
            {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(reply.decode(), "not_allowed")
        # A save replaces the row whole; its reply shows every stored column of the new row.
        status, _, saved = hubtest.request(
            "POST", "/master-account/add",
            json.dumps({"name": "Main", "account_number": "9001", "password": "pw"}),
            {"Content-Type": "application/json"}, source=OWN, host=OWN)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(saved)["data"],
                         {"name": "Main", "account_number": 9001, "password": "pw",
                          "broker": None})
        time.sleep(0.5)  # ten refresh cycles
        errors = self.read_errors()
        unwritable = [e for e in errors if e.startswith("ERROR:root:list_of_dict_to_string: ")]
        self.assertEqual(len(unwritable), 1, "once, not at every refresh: %s" % self.hub.stderr())
        self.assertEqual(len(errors), 1, errors)

    def test_a_login_record_without_its_secret(self):
        hubtest.sql(self.work, "totp_table.db", "UPDATE login_data SET key = NULL, qr_code = NULL")
        self.start()
        status, body = own("/create_totp")
        self.assertEqual(status, 200)
        status, _, reply = hubtest.request("POST", "/login", json.dumps({"totp": "123456"}),
                                           {"Content-Type": "application/json"},
                                           source="127.0.0.2")
        self.assertEqual((status, json.loads(reply)["message"]), (400, "Wrong OTP."))
        # The line may reach the test's reader just after the reply.
        wrong = ["ERROR:root:HTTP error in /login: Wrong OTP."]
        hubtest.wait_until(lambda: self.read_errors() == wrong, 2)
        self.assertEqual(self.read_errors(), wrong)


if __name__ == "__main__":
    hubtest.main()
