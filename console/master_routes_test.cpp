// The master account and address endpoints through the real server.
#include "console/master_routes.h"

#include <gtest/gtest.h>

#include "console/console_test_support.h"
#include "console/page_views.h"
#include "core/log.h"
#include "store/master_store.h"

namespace quillet {
namespace {

using testing::other_machine;

std::string master_body(const std::string& name, const std::string& number,
                        const std::string& password) {
  return dump_json(Json{{"name", name}, {"account_number", number}, {"password", password}});
}

class MasterRoutesTest : public testing::ConsoleTest {
 protected:
  StoredMaster published() {
    auto value = live->master_account.load();
    EXPECT_NE(value, nullptr) << "the route did not publish the master snapshot";
    return value ? *value : std::nullopt;
  }
};

TEST_F(MasterRoutesTest, SaveReplacesTheMasterAndIsInTheSnapshotWhenItAnswers) {
  const auto first = call("POST", "/master-account/add", master_body("Main", "0042", "007"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"success":true,"message":"Master account saved successfully",)"
                        R"("data":{"name":"Main","account_number":42,"password":"007"}})");
  EXPECT_EQ(published(), (MasterAccount{"Main", 42, "007"}));

  EXPECT_EQ(call("POST", "/master-account/add", master_body("Second", "7", " p w ")).status, 200);
  EXPECT_EQ(published(), (MasterAccount{"Second", 7, " p w "}));
  live->master_account.publish(nullptr);
  const auto read = call("GET", "/master-account/get");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(
      read.body,
      R"({"success":true,"master_account":{"name":"Second","account_number":7,"password":" p w "}})");
  EXPECT_EQ(published(), (MasterAccount{"Second", 7, " p w "}));
}

// A file may carry columns of its own; the save's reply and the master page show them,
// the read keeps to the form's three.
TEST_F(MasterRoutesTest, OtherStoredColumnsShowInTheSaveReplyNotInTheRead) {
  testing::TestDataDir::exec(data.dir.master_account(),
                             "ALTER TABLE master_details ADD COLUMN broker TEXT DEFAULT 'ICM'");
  const auto saved = call("POST", "/master-account/add", master_body("Main", "42", "pw"));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(Json::parse(saved.body)["data"],
            Json::parse(R"({"name":"Main","account_number":42,"password":"pw","broker":"ICM"})"));
  EXPECT_EQ(call("GET", "/master-account/get").body,
            R"({"success":true,"master_account":{"name":"Main","account_number":42,)"
            R"("password":"pw"}})");
  const Json page = master_account_view(console, Request{}).context;
  EXPECT_EQ(page["master_account"]["broker"], "ICM");
}

TEST_F(MasterRoutesTest, GetWithoutMasterIsNullAndPublishesTheEmptyRecord) {
  EXPECT_EQ(call("GET", "/master-account/get").body, R"({"success":true,"master_account":null})");
  EXPECT_EQ(published(), std::nullopt);
}

TEST_F(MasterRoutesTest, AccountNumberMustBeDigitsGivenAsText) {
  for (const char* number : {"12a4", "", "1 2", " 12", "-5", "١٢"}) {
    SCOPED_TRACE(number);
    const auto reply = call("POST", "/master-account/add", master_body("M", number, "p"));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"message":"Account number must contain only digits"})");
  }
  EXPECT_EQ(
      call("POST", "/master-account/add", R"({"name":"M","account_number":12,"password":"p"})")
          .status,
      422);
  EXPECT_EQ(live->master_account.load(), nullptr) << "a refusal touches no snapshot";
  EXPECT_EQ(get_master_details(data.dir).value(), std::nullopt);
}

// An empty password would let any computer on the network post trades as the master.
TEST_F(MasterRoutesTest, PasswordMustNotBeEmptyOrBlank) {
  ASSERT_TRUE(add_master_account(data.dir, "Kept", 5, "p"));
  for (const char* password : {"", " ", " \t\r\n "}) {
    SCOPED_TRACE(::testing::PrintToString(password));
    const auto reply = call("POST", "/master-account/add", master_body("M", "12", password));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body,
              R"({"message":"Enter a hub password for the sender EA: without one, any computer )"
              R"(on your network could send trades to copy."})");
  }
  EXPECT_EQ(live->master_account.load(), nullptr) << "a refusal touches no snapshot";
  EXPECT_EQ(get_master_details(data.dir).value(), (MasterAccount{"Kept", 5, "p"}));
}

TEST_F(MasterRoutesTest, FailedSaveAnswers500AndStillRepublishesTheStoredMaster) {
  ASSERT_TRUE(add_master_account(data.dir, "Kept", 5, "p"));
  refuse_writes(data.dir.master_account(), "master_details", "INSERT");
  LogCapture log;
  const auto reply = call("POST", "/master-account/add", master_body("New", "6", "q"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"message":"Failed to add master account"})");
  EXPECT_EQ(published(), (MasterAccount{"Kept", 5, "p"}));
  EXPECT_TRUE(log.contains("ERROR:root:add_master_account: refused"));
}

TEST_F(MasterRoutesTest, DigitsBeyond64BitsFailTheSaveAndKeepTheStoredMaster) {
  ASSERT_TRUE(add_master_account(data.dir, "Kept", 5, "p"));
  LogCapture log;
  const auto reply =
      call("POST", "/master-account/add", master_body("New", "9223372036854775808", "q"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"message":"Failed to add master account"})");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"ERROR:root:add_master_account: account_number does not "
                                     "convert to an integer: \"9223372036854775808\""});
  EXPECT_EQ(published(), (MasterAccount{"Kept", 5, "p"}));
}

TEST_F(MasterRoutesTest, AddressesAreTheFixedUrls) {
  const auto reply = call("GET", "/apikey/data");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"api_key":"http://127.0.0.1:80","api_key2":"http://127.0.0.1"})");
}

TEST_F(MasterRoutesTest, OtherMachinesAreRefused) {
  LogCapture quiet;
  struct Case {
    const char* method;
    const char* path;
  };
  for (const auto& c : {Case{"POST", "/master-account/add"}, Case{"GET", "/master-account/get"},
                        Case{"GET", "/apikey/data"}}) {
    SCOPED_TRACE(c.path);
    const auto reply = call(c.method, c.path, master_body("M", "1", "p"), other_machine);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.body, R"({"message":"Not allowed"})");
  }
  EXPECT_EQ(get_master_details(data.dir).value(), std::nullopt);
  EXPECT_EQ(live->master_account.load(), nullptr);
}

}  // namespace
}  // namespace quillet
