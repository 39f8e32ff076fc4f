// The console pages: what each page's context holds, and how the routes admit, render and fail.
#include "console/page_routes.h"

#include <gtest/gtest.h>

#include "access/login_record.h"
#include "access/token.h"
#include "console/console_test_support.h"
#include "console/page_session.h"
#include "console/page_views.h"
#include "core/log.h"
#include "store/master_store.h"

namespace quillet {
namespace {

using testing::other_machine;

const std::string own_page = "Referer: http://127.0.0.1/create_totp";

class PageTest : public testing::ConsoleTest {
 protected:
  Request page_request(const std::string& path, std::vector<std::string> cookies = {}) {
    Request request;
    request.method = "GET";
    request.path = path;
    request.target = path;
    request.peer_address = "127.0.0.2";
    for (const auto& cookie : cookies) request.headers.emplace_back("cookie", cookie);
    return request;
  }

  static std::vector<std::string> keys(const Json& context) {
    std::vector<std::string> names;
    for (const auto& [key, value] : context.items()) names.push_back(key);
    return names;
  }
};

TEST_F(PageTest, EveryPageGetsExactlyItsKeysInOrder) {
  using Builder = PageView (*)(const ConsoleContext&, const Request&);
  struct Case {
    Builder view;
    const char* template_name;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {index_view, "index.html", {"request", "company_data", "contact_data", "rule_name"}},
      {home_view,
       "home.html",
       {"request", "slave_account_db", "company_data", "active_accounts", "inactive_accounts",
        "rule_name", "contact_data"}},
      {accounts_view, "accounts.html", {"request", "slave_account_db"}},
      {master_account_view, "master_account.html", {"request", "master_account"}},
      {master_account_order_view, "master_account_order.html", {"request", "orders"}},
      {create_totp_view, "create_totp.html", {"request", "authenticator_key", "qr_code_data"}},
      {change_totp_view, "change_totp.html", {"request", "error"}},
      {contact_view, "contact_us.html", {"request", "contact_data", "rule_name", "logged_admin"}},
      {app_log_view, "app_log.html", {"request", "logs"}},
  };
  const Request request = page_request("/page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_name);
    const PageView view = c.view(console, request);
    EXPECT_EQ(view.template_name, c.template_name);
    EXPECT_EQ(keys(view.context), c.keys);
    EXPECT_EQ(view.context["request"], request_context(request));
  }
  const PageView plain = request_only_view("error.html", request);
  EXPECT_EQ(keys(plain.context), std::vector<std::string>{"request"});
}

TEST_F(PageTest, FixedValuesOnTheEntryAndContactPages) {
  const Json index = index_view(console, page_request("/")).context;
  EXPECT_EQ(index["company_data"], console.contacts.company_data);
  EXPECT_EQ(index["contact_data"], console.contacts.contact_data);
  EXPECT_EQ(index["rule_name"], "MetaTrader Quillet");
  EXPECT_EQ(contact_view(console, page_request("/contact")).context["contact_data"],
            console.contacts.contact_data);
}

TEST_F(PageTest, DashboardReadsAccountsFreshPublishesThemAndCountsBySwitchAlone) {
  const Json empty = home_view(console, page_request("/home")).context;
  EXPECT_EQ(empty["slave_account_db"], Json::array());
  EXPECT_EQ(empty["active_accounts"], 0);
  EXPECT_EQ(empty["inactive_accounts"], 0);

  store_account("ended", 11, true, "2020-01-01", "2020-12-31");
  store_account("on", 12, true);
  store_account("off", 13, false);
  live->all_accounts.publish(std::vector<SlaveAccount>{});
  const Json home = home_view(console, page_request("/home")).context;
  const auto stored = get_all_slave_accounts(data.dir, std::nullopt).value();
  EXPECT_EQ(dump_json(home["slave_account_db"]), dump_json(Json(stored)));
  EXPECT_EQ(home["active_accounts"], 2);
  EXPECT_EQ(home["inactive_accounts"], 1);
  EXPECT_EQ(*live->all_accounts.load(), stored);

  live->all_accounts.publish(std::vector<SlaveAccount>{});
  EXPECT_EQ(accounts_view(console, page_request("/accounts")).context["slave_account_db"],
            Json(stored));
  EXPECT_EQ(*live->all_accounts.load(), stored);
}

TEST_F(PageTest, MasterPageIsNullWithoutMasterAndPublishesWhatItRead) {
  EXPECT_EQ(live->master_account.load(), nullptr);
  EXPECT_TRUE(master_account_view(console, page_request("/master-account"))
                  .context["master_account"]
                  .is_null());
  ASSERT_NE(live->master_account.load(), nullptr);
  EXPECT_EQ(*live->master_account.load(), std::nullopt);

  ASSERT_TRUE(add_master_account(data.dir, "Main", 42, " pw "));
  const Json page = master_account_view(console, page_request("/master-account")).context;
  EXPECT_EQ(dump_json(page["master_account"]),
            R"({"name":"Main","account_number":42,"password":" pw "})");
  EXPECT_EQ(*live->master_account.load(), (MasterAccount{"Main", 42, " pw "}));
}

TEST_F(PageTest, OpenTradesComeFromTheSnapshotNotTheStore) {
  const std::vector<TradeRecord> shown{{7, "EURUSD", 1.0, "buy"}};
  live->open_trades.publish(shown);
  testing::TestDataDir::exec(data.dir.open_trades(),
                             "INSERT INTO trade_details VALUES (9, 'GBPUSD', 2.0, 'sell')");
  EXPECT_EQ(dump_json(master_account_order_view(console, page_request("/x")).context["orders"]),
            R"([{"ticket":7,"symbol":"EURUSD","lot_size":1.0,"order_type":"buy"}])");
}

TEST_F(PageTest, TotpPagesShowTheRecordAndChangeRenewsAtEveryVisit) {
  const Json none = create_totp_view(console, page_request("/create_totp")).context;
  EXPECT_TRUE(none["authenticator_key"].is_null());
  EXPECT_TRUE(none["qr_code_data"].is_null());
  const PageView failed = change_totp_view(console, page_request("/change_totp"));
  EXPECT_EQ(failed.template_name, "change_totp.html");
  EXPECT_EQ(failed.context["error"], "An error occurred while changing the TOTP secret.");

  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  const LoginRecord first = *get_totp_secret_data(data.dir.totp_table());
  const Json shown = create_totp_view(console, page_request("/create_totp")).context;
  EXPECT_EQ(shown["authenticator_key"], first.key.value());
  EXPECT_EQ(shown["qr_code_data"], first.qr_code.value());

  std::vector<std::string> keys_seen{first.key.value()};
  for (int visit = 0; visit < 2; ++visit) {
    const PageView renewed = change_totp_view(console, page_request("/change_totp"));
    const LoginRecord now = *get_totp_secret_data(data.dir.totp_table());
    EXPECT_EQ(renewed.template_name, "create_totp.html");
    EXPECT_EQ(renewed.context["authenticator_key"], now.key.value());
    EXPECT_EQ(renewed.context["qr_code_data"], now.qr_code.value());
    EXPECT_EQ(std::count(keys_seen.begin(), keys_seen.end(), now.key), 0) << "not renewed";
    keys_seen.push_back(now.key.value());
  }
}

TEST_F(PageTest, ContactTellsTheAdministratorFromOtherVisitors) {
  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  const auto now = console.access.clock();
  auto token_for = [&](const std::string& secret) {
    return "access_token=" + sign_token(subject_digest(secret), now + std::chrono::hours(1),
                                        console.access.secret_key);
  };
  const std::string key = get_totp_secret_data(data.dir.totp_table())->key.value();
  struct Case {
    std::vector<std::string> cookies;
    Json logged_admin;
  };
  for (const auto& c :
       {Case{{}, nullptr}, Case{{token_for(key)}, true}, Case{{token_for("ANOTHERSECRET")}, false},
        Case{{"access_token="}, nullptr}}) {
    LogCapture quiet;
    EXPECT_EQ(contact_view(console, page_request("/contact", c.cookies)).context["logged_admin"],
              c.logged_admin);
  }
}

TEST_F(PageTest, TheSessionTellsWhoIsAskingWithoutALine) {
  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  const auto now = console.access.clock();
  auto token_for = [&](const std::string& secret) {
    return "access_token=" + sign_token(subject_digest(secret), now + std::chrono::hours(1),
                                        console.access.secret_key);
  };
  const std::string valid = token_for(get_totp_secret_data(data.dir.totp_table())->key.value());
  const std::string stale = token_for("ANOTHERSECRET");
  struct Case {
    const char* peer;
    std::vector<std::string> cookies;
    std::vector<const char*> on;  // the members that are true
  };
  for (const auto& c : {
           Case{"127.0.0.2", {}, {}},
           Case{"127.0.0.2", {valid}, {"admitted", "signed_in", "can_sign_out"}},
           Case{"127.0.0.2", {stale}, {"ended"}},
           Case{"127.0.0.2", {"access_token=garbage"}, {"ended"}},
           Case{"127.0.0.1", {}, {"admitted", "own_computer"}},
           Case{"127.0.0.1", {stale}, {"admitted", "own_computer", "ended", "can_sign_out"}},
       }) {
    Request request = page_request("/contact", c.cookies);
    request.peer_address = c.peer;
    LogCapture quiet;
    const Json session = page_session(request, console.access);
    for (const auto& [member, value] : session.items()) {
      const std::string& name = member;  // clang 14 lets no lambda capture a binding
      const bool expected = std::find_if(c.on.begin(), c.on.end(),
                                         [&](const char* m) { return name == m; }) != c.on.end();
      EXPECT_EQ(value, expected) << c.peer << " " << c.cookies.size() << " " << name;
    }
    EXPECT_EQ(quiet.lines(), std::vector<std::string>{});
  }
}

// The page shown after a renewal must not tell the browser that renewed it that it is
// still signed in: its token was issued under the old secret.
TEST_F(PageTest, RenewingTheSecretEndsTheSignInOnThePageItSends) {
  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  write_file(program.path() / "templates" / "create_totp.html",
             "{{#session.signed_in}}signed in{{/session.signed_in}}"
             "{{#session.ended}}sign-in ended{{/session.ended}}");
  const std::string cookie =
      "Cookie: access_token=" +
      sign_token(subject_digest(get_totp_secret_data(data.dir.totp_table())->key.value()),
                 console.access.clock() + std::chrono::hours(1), console.access.secret_key);
  EXPECT_EQ(call("GET", "/create_totp", "", other_machine, {cookie}).body, "signed in");
  EXPECT_EQ(call("GET", "/change_totp", "", other_machine, {cookie, own_page}).body,
            "sign-in ended");
  EXPECT_EQ(call("GET", "/create_totp", "", other_machine, {cookie}).status, 302);
}

TEST_F(PageTest, LogViewerReadsAppLogOfTheProgramDirectory) {
  EXPECT_EQ(
      dump_json(app_log_view(console, page_request("/app_log")).context["logs"]),
      R"([{"level":"INFO","message":"Log file not generated yet. Please check back after some activity."}])");
  write_file(program.path() / "app.log", "ERROR : bad: thing\r\nplain\nINFO:later\n");
  EXPECT_EQ(dump_json(app_log_view(console, page_request("/app_log")).context["logs"]),
            R"([{"level":"INFO","message":"later"},{"level":"ERROR ","message":"bad: thing"}])");
}

const char* const admitted_pages[] = {
    "/home",        "/accounts",    "/add_account", "/master-account", "/master-account-order",
    "/create_totp", "/change_totp", "/apikey",      "/app_log",        "/error"};

TEST_F(PageTest, PagesRenderAndAllButEntryAndContactRefuseOtherMachines) {
  struct Case {
    const char* path;
    const char* template_name;
  };
  for (const auto& c :
       {Case{"/", "index.html"}, Case{"/contact", "contact_us.html"}, Case{"/home", "home.html"},
        Case{"/accounts", "accounts.html"}, Case{"/add_account", "add_account.html"},
        Case{"/master-account", "master_account.html"},
        Case{"/master-account-order", "master_account_order.html"},
        Case{"/create_totp", "create_totp.html"}, Case{"/change_totp", "change_totp.html"},
        Case{"/apikey", "apikey.html"}, Case{"/app_log", "app_log.html"},
        Case{"/error", "error.html"}}) {
    SCOPED_TRACE(c.path);
    const auto page = call("GET", c.path, "", "", {own_page});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, std::string(c.template_name) + " " + c.path);
  }
  LogCapture log;
  for (const char* path : {"/", "/contact"})
    EXPECT_EQ(call("GET", path, "", other_machine).status, 200) << path;
  for (const char* path : admitted_pages) {
    SCOPED_TRACE(path);
    const auto refused = call("GET", path, "", other_machine);
    EXPECT_EQ(refused.status, 302);
    EXPECT_EQ(refused.header("location"), "/");
    EXPECT_EQ(refused.body, R"({"message":"Not allowed"})");
  }
  EXPECT_TRUE(log.contains("ERROR:root:127.0.0.2 is not allowed to access this API."));
}

// One link or <img> on any web site once renewed the secret of a browser admitted by its
// address or its token. Now only the hub's own pages renew by GET; anything else is asked
// first, and the asking page's button posts.
TEST_F(PageTest, RenewalOnlyFromTheHubsOwnPagesOrByThePostingButton) {
  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  auto key = [&] { return get_totp_secret_data(data.dir.totp_table())->key.value(); };
  const std::string before = key();
  for (const std::vector<std::string>& referer : std::vector<std::vector<std::string>>{
           {}, {"Referer: http://evil.example/page"}, {"Referer: http://127.0.0.1:8080/"}}) {
    SCOPED_TRACE(referer.empty() ? "no Referer" : referer.front());
    const auto asked = call("GET", "/change_totp", "", "", referer);
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, "confirm_action.html /change_totp");
    EXPECT_EQ(key(), before);
  }
  EXPECT_EQ(call("GET", "/change_totp", "", "", {own_page}).body, "create_totp.html /change_totp");
  const std::string after_link = key();
  EXPECT_NE(after_link, before);
  EXPECT_EQ(call("POST", "/change_totp", "", "", {"Origin: http://127.0.0.1"}).body,
            "create_totp.html /change_totp");
  EXPECT_NE(key(), after_link);
  const std::string after_button = key();
  EXPECT_EQ(call("POST", "/change_totp", "", "", {"Origin: http://evil.example"}).status, 403);
  EXPECT_EQ(key(), after_button);
}

TEST_F(PageTest, RefusedRenewalIsNotARenewal) {
  ASSERT_TRUE(add_login_data(data.dir.totp_table()));
  const std::string key = get_totp_secret_data(data.dir.totp_table())->key.value();
  LogCapture quiet;
  EXPECT_EQ(call("GET", "/change_totp", "", other_machine, {own_page}).status, 302);
  EXPECT_EQ(call("POST", "/change_totp", "", other_machine).status, 302);
  EXPECT_EQ(get_totp_secret_data(data.dir.totp_table())->key.value(), key);
}

TEST_F(PageTest, EachPageAnswersAMissingTemplateAsPrescribed) {
  for (const auto& name : testing::page_templates)
    std::filesystem::remove(program.path() / "templates" / name);
  struct Case {
    const char* path;
    std::string message;
  };
  const std::string internal = "Internal Server Error: template not found: ";
  const Case cases[] = {
      {"/", "Internal Server Error"},
      {"/home", internal + "home.html"},
      {"/accounts", internal + "accounts.html"},
      {"/add_account", internal + "add_account.html"},
      {"/master-account", "An error occurred: template not found: master_account.html"},
      {"/master-account-order", "Internal Server Error"},
      {"/create_totp", "template not found: create_totp.html"},
      {"/change_totp", "template not found: change_totp.html"},
      {"/apikey", "template not found: apikey.html"},
      {"/contact", internal + "contact_us.html"},
      {"/app_log", internal + "app_log.html"},
      {"/error", internal + "error.html"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = call("GET", c.path, "", "", {own_page});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, dump_json(Json{{"message", c.message}}));
  }
  EXPECT_TRUE(log.contains("ERROR:root:Error in route_read_root: template not found: home.html"));
  EXPECT_EQ(log.count_prefix("ERROR:root:Error in route_read_root"), 1u);
  EXPECT_EQ(log.count_prefix("ERROR:root:Internal Server Error: template not found"), 2u);
}

TEST_F(PageTest, UnreadableLogFileIsAnInternalServerError) {
  std::filesystem::create_directory(program.path() / "app.log");
  const auto reply = call("GET", "/app_log");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(
      reply.body,
      dump_json(Json{{"message", "Internal Server Error: cannot read " +
                                     (program.path() / "app.log").string() + ": Is a directory"}}));
}

}  // namespace
}  // namespace quillet
