// The account endpoints through the real server, on real database files.
#include "console/account_routes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "console/console_test_support.h"
#include "core/log.h"

namespace quillet {
namespace {

using testing::other_machine;
using testing::TestDataDir;

std::string message(const std::string& text) { return dump_json(Json{{"message", text}}); }

class AccountRoutesTest : public testing::ConsoleTest {
 protected:
  std::vector<SlaveAccount> stored() {
    return get_all_slave_accounts(data.dir, std::nullopt).value();
  }
  std::vector<SlaveAccount> snapshot() { return *live->all_accounts.load(); }
  /// The store's accounts become what the duplicate tests see.
  void publish_stored() { live->all_accounts.publish(stored()); }

  /// The reply, with the plain lines the route wrote for the console window.
  std::pair<testing::HttpResult, std::vector<std::string>> call_printing(
      const std::string& method, const std::string& path, const std::string& body = "") {
    LogCapture log;
    auto reply = call(method, path, body);
    return {reply, log.plain_lines()};
  }
};

const std::string added_message = message("Account added successfully");
const std::string required_message =
    message("Name, account number, start date, and end date are required");
const std::string dates_message = message("Dates must be written YYYY-MM-DD");
const std::string exists_message = message("Account number already exists");

TEST_F(AccountRoutesTest, AddStoresTheAccountSwitchedOnAndRepublishesAll) {
  const auto reply = call("POST", "/accounts/add",
                          R"({"name":"Ann","account_number":" 42 ","start_date":"2024-01-01",)"
                          R"("end_date":"2024-12-31","extra":1})",
                          "", {"Content-Type: text/plain"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, added_message);
  const std::vector<SlaveAccount> expected{{1, "Ann", 42, true, "2024-01-01", "2024-12-31"}};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(snapshot(), expected);

  EXPECT_EQ(
      call(
          "POST", "/accounts/add",
          R"({"name":"Bo","account_number":7.9,"start_date":"2024-02-29","end_date":"2025-01-01"})")
          .body,
      added_message);
  EXPECT_EQ(stored().back().account_number, 7);
  EXPECT_EQ(call("POST", "/accounts/add",
                 R"({"name":"Cy","account_number":9007199254740993,"start_date":"2024-01-01",)"
                 R"("end_date":"2024-01-01"})")
                .body,
            added_message);
  EXPECT_EQ(stored().back().account_number, 9007199254740993) << "exact beyond a double's digits";
  EXPECT_EQ(snapshot().size(), 3u);
}

TEST_F(AccountRoutesTest, AddRefusesMissingBadOrDuplicateValues) {
  store_account("Existing", 42);
  publish_stored();
  struct Case {
    const char* body;
    long status;
    std::string reply;
  };
  const char* prefix = "Error adding account: ";
  const Case cases[] = {
      {R"({"account_number":1,"start_date":"2024-01-01","end_date":"2024-12-31"})", 400,
       required_message},
      {R"({"name":"","account_number":1,"start_date":"2024-01-01","end_date":"2024-12-31"})", 400,
       required_message},
      {R"({"name":"A","account_number":0,"start_date":"2024-01-01","end_date":"2024-12-31"})", 400,
       required_message},
      {R"({"name":"A","account_number":1,"start_date":null,"end_date":"2024-12-31"})", 400,
       required_message},
      {R"({"name":[],"account_number":1,"start_date":"2024-01-01","end_date":"2024-12-31"})", 400,
       required_message},
      {R"({"name":"A","account_number":false,"start_date":"2024-01-01","end_date":"2024-12-31"})",
       400, required_message},
      {R"({"name":"A","account_number":1,"start_date":"2024-01-01","end_date":""})", 400,
       required_message},
      {R"({"name":"A","account_number":1,"start_date":"2024-02-30","end_date":"2024-12-31"})", 400,
       dates_message},
      {R"({"name":"A","account_number":1,"start_date":"2024-01-01","end_date":"31-12-2024"})", 400,
       dates_message},
      {R"({"name":"A","account_number":1,"start_date":20240101,"end_date":"2024-12-31"})", 400,
       dates_message},
      {R"({"name":"A","account_number":42,"start_date":"2024-01-01","end_date":"2024-12-31"})", 400,
       exists_message},
      {R"({"name":"A","account_number":"+42","start_date":"2024-01-01","end_date":"2024-12-31"})",
       400, exists_message},
      {R"({"name":"A","account_number":"4x2","start_date":"2024-01-01","end_date":"2024-12-31"})",
       500, message(std::string(prefix) + "account number is not a whole number: 4x2")},
      {R"({"name":"A","account_number":9223372036854775808,"start_date":"2024-01-01",)"
       R"("end_date":"2024-12-31"})",
       500,
       message(std::string(prefix) + "account number is not a whole number: 9223372036854775808")},
      {R"(["not", "an object"])", 500,
       message(std::string(prefix) + "the request body is not a JSON object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call("POST", "/accounts/add", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  const auto not_json = call("POST", "/accounts/add", "{oops");
  EXPECT_EQ(not_json.status, 500);
  EXPECT_TRUE(Json::parse(not_json.body)["message"].get<std::string>().starts_with(prefix));
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AccountRoutesTest, NameMustBeTextOrANumber) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: refused
    const char* type;
  };
  int number = 100;
  for (const Case& c :
       {Case{R"({"first":"Ann"})", nullptr, "object"}, Case{R"(["Ann"])", nullptr, "array"},
        Case{"true", nullptr, "boolean"}, Case{"42", "42", ""}, Case{"1.5", "1.5", ""}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto reply = call("POST", "/accounts/add",
                            std::string(R"({"name":)") + c.name + R"(,"account_number":)" +
                                std::to_string(++number) +
                                R"(,"start_date":"2024-01-01","end_date":"2024-12-31"})");
    if (!c.stored) {
      EXPECT_EQ(reply.status, 500);
      EXPECT_EQ(reply.body, message("Failed to add account"));
      EXPECT_EQ(log.lines(), std::vector<std::string>{
                                 std::string("ERROR:root:add_slave_account: name must be text "
                                             "or a number, not ") +
                                 c.type});
      EXPECT_TRUE(std::none_of(stored().begin(), stored().end(),
                               [&](const SlaveAccount& a) { return a.account_number == number; }));
    } else {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(stored().back().name, c.stored);
    }
  }
}

TEST_F(AccountRoutesTest, FailedAddAnswers500AndStillRepublishesTheStore) {
  store_account("Existing", 42);
  refuse_writes(data.dir.slave_accounts(), "account_details", "INSERT");
  LogCapture log;
  const auto reply =
      call("POST", "/accounts/add",
           R"({"name":"A","account_number":1,"start_date":"2024-01-01","end_date":"2024-12-31"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, message("Failed to add account"));
  EXPECT_EQ(snapshot(), stored());
  EXPECT_EQ(snapshot().size(), 1u);
  EXPECT_TRUE(log.contains("ERROR:root:add_slave_account: refused"));
}

TEST_F(AccountRoutesTest, UpdateChangesThePathsAccountAndPrintsItsDatesAndSwitch) {
  const auto id = store_account("Ann", 42, false);
  const auto other = store_account("Bo", 43);
  publish_stored();
  auto [reply, printed] = call_printing(
      "POST", "/accounts/update/" + std::to_string(id),
      R"({"id":999,"name":"Anna","account_number":"42","start_date":"2024-03-01","end_date":""})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, message("Account updated successfully"));
  EXPECT_EQ(printed, std::vector<std::string>{"2024-03-01  True"});
  EXPECT_EQ(stored().front(), (SlaveAccount{id, "Anna", 42, true, "2024-03-01", "2099-12-31"}));

  const auto off = call("POST", "/accounts/update/" + std::to_string(other),
                        R"({"id":0,"name":"Bo","account_number":"43","start_date":"2024-01-01",)"
                        R"("end_date":"2024-02-01","enabled":false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_FALSE(stored().back().enabled);
  EXPECT_EQ(
      call(
          "POST", "/accounts/update/77",
          R"({"id":77,"name":"X","account_number":"5","start_date":"2024-01-01","end_date":"2024-01-02"})")
          .body,
      message("Account updated successfully"));
}

TEST_F(AccountRoutesTest, UpdateRefusals) {
  const auto id = store_account("Ann", 42);
  store_account("Bo", 43);
  publish_stored();
  const std::string path = "/accounts/update/" + std::to_string(id);
  auto body = [](const std::string& number, const std::string& start) {
    return R"({"id":1,"name":"A","account_number":")" + number + R"(","start_date":")" + start +
           R"(","end_date":"2024-12-31"})";
  };
  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  const Case cases[] = {
      {body("43", "2024-01-01"), 400, exists_message},
      {body("42", "2024-1-1"), 400, dates_message},
      {body("4.2", "2024-01-01"), 500,
       message("Error updating account: account number is not a whole number: 4.2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call("POST", path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_EQ(
      call("POST", path, R"({"id":1,"name":5,"account_number":"1","start_date":"","end_date":""})")
          .status,
      422);
  EXPECT_EQ(stored().front().name, "Ann");

  refuse_writes(data.dir.slave_accounts(), "account_details", "UPDATE");
  LogCapture quiet;
  EXPECT_EQ(call("POST", path, body("42", "2024-01-01")).body, message("Failed to update account"));
}

TEST_F(AccountRoutesTest, DeleteOneSucceedsAlsoForAnUnknownIdAndFailsWhenTheStoreDoes) {
  const auto id = store_account("Ann", 42);
  auto [reply, printed] = call_printing("DELETE", "/accounts/" + std::to_string(id));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"success":true})");
  EXPECT_EQ(printed,
            std::vector{"Received delete request for account with id: " + std::to_string(id)});
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(call("DELETE", "/accounts/12345").body, R"({"success":true})");

  store_account("Bo", 43);
  refuse_writes(data.dir.slave_accounts(), "account_details", "DELETE");
  LogCapture quiet;
  const auto failed = call("DELETE", "/accounts/1");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, message("Failed to delete account"));
}

TEST_F(AccountRoutesTest, DeleteAllNeedsAccountsInTheSnapshotAndEmptiesTheStore) {
  const auto none = call("DELETE", "/accounts/delete-all");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, message("No accounts found to delete"));

  store_account("Ann", 42);
  store_account("Bo", 43);
  publish_stored();
  const auto reply = call("DELETE", "/accounts/delete-all");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"success":true})");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(store_account("Again", 1), 1) << "ids start again after the compaction";
}

TEST_F(AccountRoutesTest, DeleteAllFailsWhenTheDeletionFails) {
  store_account("Ann", 42);
  publish_stored();
  refuse_writes(data.dir.slave_accounts(), "account_details", "DELETE");
  LogCapture log;
  const auto reply = call("DELETE", "/accounts/delete-all");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, message("Failed to delete accounts"));
  EXPECT_TRUE(log.contains("ERROR:root:delete_all_slave_accounts: refused"));
  EXPECT_EQ(stored().size(), 1u);
}

void same_value(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_value(context, values[0]);
}

TEST_F(AccountRoutesTest, DeleteAllSucceedsWithTheStoreErrorLineWhenOnlyTheCompactionFails) {
  store_account("Ann", 42);
  publish_stored();
  {
    // An index on a function that only this connection knows: every later VACUUM, which
    // rebuilds the indexes, fails, while deleting account rows never touches it.
    Database db(data.dir.slave_accounts());
    ASSERT_EQ(
        sqlite3_create_function(db.handle(), "only_here", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                nullptr, same_value, nullptr, nullptr),
        SQLITE_OK);
    db.execute("CREATE TABLE side (x)");
    db.execute("CREATE INDEX side_only_here ON side (only_here(x))");
  }
  LogCapture log;
  const auto reply = call("DELETE", "/accounts/delete-all");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"success":true})");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ERROR:root:delete_all_slave_accounts: no such function: only_here"});
}

TEST_F(AccountRoutesTest, TogglesSwitchAllOrOneAndNeedAState) {
  const auto ann = store_account("Ann", 42);
  const auto bo = store_account("Bo", 43);
  const auto all = call("POST", "/toggle-all-accounts", R"({"toggleState":false})");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.body, R"({"message":"All accounts updated successfully","success":true})");
  EXPECT_TRUE(get_all_slave_accounts(data.dir, true).value().empty());

  auto [one, printed] =
      call_printing("POST", "/toggle-account/" + std::to_string(bo), R"({"toggleState":true})");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, R"({"message":"Toggle state updated successfully","success":true})");
  EXPECT_EQ(printed,
            std::vector{"Updated toggle state for account " + std::to_string(bo) + ": True"});
  EXPECT_EQ(get_all_slave_accounts(data.dir, true).value().front().id, bo);
  auto [numeric, printed_number] =
      call_printing("POST", "/toggle-account/" + std::to_string(ann), R"({"toggleState":2})");
  EXPECT_EQ(printed_number,
            std::vector{"Updated toggle state for account " + std::to_string(ann) + ": 2"});
  EXPECT_TRUE(stored().front().enabled) << "any whole number but 0 is on";
  for (const char* off : {R"({"toggleState":0.9})", R"({"toggleState":" 0 "})"}) {
    SCOPED_TRACE(off);
    ASSERT_EQ(call("POST", "/toggle-account/" + std::to_string(ann), off).status, 200);
    EXPECT_FALSE(stored().front().enabled);
  }

  LogCapture log;
  EXPECT_EQ(call("POST", "/toggle-account/1", R"({"toggleState":"on"})").status, 500);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:on_off_slave_account: enabled does "
                                                  "not convert to an integer: \"on\""});
  struct Case {
    const char* path;
    const char* body;
    long status;
    std::string reply;
  };
  const Case cases[] = {
      {"/toggle-all-accounts", "{}", 400, message("toggleState is required")},
      {"/toggle-account/1", R"({"toggleState":null})", 400, message("toggleState is required")},
      {"/toggle-all-accounts", R"({"toggleState":"on"})", 500,
       message("Failed to update accounts")},
      {"/toggle-account/1", R"({"toggleState":"on"})", 500,
       message("Failed to update toggle state")},
      {"/toggle-all-accounts", "[1]", 500,
       message("Error updating accounts: the request body is not a JSON object")},
      {"/toggle-account/1", "7", 500,
       message("Error toggling account: the request body is not a JSON object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const auto reply = call("POST", c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
}

TEST_F(AccountRoutesTest, SummariesSelectBySwitchFromTheSnapshot) {
  EXPECT_EQ(call("GET", "/get_accounts/total").body,
            R"({"success":true,"accounts":[],"total_count":0})");
  store_account("Ann", 42, true, "2020-01-01", "2020-12-31");
  store_account("Bo", 43, false);
  publish_stored();
  store_account("Not yet in the snapshot", 44);
  const std::string ann = R"({"account_number":42,"holder_name":"Ann","status":"Active","id":1})";
  const std::string bo = R"({"account_number":43,"holder_name":"Bo","status":"Inactive","id":2})";
  struct Case {
    const char* type;
    long status;
    std::string body;
  };
  for (const auto& c : {
           Case{"total", 200,
                R"({"success":true,"accounts":[)" + ann + "," + bo + R"(],"total_count":2})"},
           Case{"active", 200, R"({"success":true,"accounts":[)" + ann + R"(],"total_count":1})"},
           Case{"inactive", 200, R"({"success":true,"accounts":[)" + bo + R"(],"total_count":1})"},
           Case{"Active", 400, message("Invalid account type")},
           Case{"all", 400, message("Invalid account type")},
       }) {
    SCOPED_TRACE(c.type);
    const auto reply = call("GET", std::string("/get_accounts/") + c.type);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(AccountRoutesTest, OtherMachinesAreRefusedBeforeAnythingHappens) {
  store_account("Ann", 42);
  publish_stored();
  LogCapture quiet;
  struct Case {
    const char* method;
    const char* path;
  };
  for (const auto& c : {Case{"POST", "/accounts/add"}, Case{"POST", "/accounts/update/x"},
                        Case{"DELETE", "/accounts/1"}, Case{"DELETE", "/accounts/delete-all"},
                        Case{"POST", "/toggle-all-accounts"}, Case{"POST", "/toggle-account/1"},
                        Case{"GET", "/get_accounts/total"}}) {
    SCOPED_TRACE(c.path);
    const auto reply = call(c.method, c.path, R"({"toggleState":false})", other_machine);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.body, R"({"message":"Not allowed"})");
  }
  EXPECT_EQ(stored(),
            (std::vector<SlaveAccount>{{1, "Ann", 42, true, "2024-01-01", "2099-12-31"}}));
}

}  // namespace
}  // namespace quillet
