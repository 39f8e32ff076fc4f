#pragma once
// Shared by the console tests: real database files in a temporary working directory, a
// program directory with tiny templates, the console's routes on the real server, and the
// hub's own address set to 127.0.0.1 so that plain requests are admitted while requests
// from 127.0.0.2 play another machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/admission.h"
#include "console/account_routes.h"
#include "console/connection_routes.h"
#include "console/console_context.h"
#include "console/master_routes.h"
#include "console/page_routes.h"
#include "http/pipeline.h"
#include "store/slave_store.h"
#include "store/store_test_support.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillet::testing {

inline constexpr const char* other_machine = "127.0.0.2";
inline constexpr const char* json_type = "Content-Type: application/json";

/// Every page template the console renders.
inline const std::vector<std::string> page_templates = {
    "index.html",         "home.html",           "accounts.html",
    "add_account.html",   "master_account.html", "master_account_order.html",
    "create_totp.html",   "change_totp.html",    "apikey.html",
    "contact_us.html",    "app_log.html",        "error.html",
    "confirm_action.html"};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest()
      : pipeline(make_program_dir()),
        console{*live,
                status,
                data.dir,
                make_config(),
                PageRenderer(program.path() / "templates"),
                build_contact_records(std::nullopt),
                {},
                {}} {
    console.access = make_access_context(console.config, data.dir.totp_table());
    console.access.secret_key = "console-test-key";
    console.admission = make_admission(console.access);
    pipeline.add_routes(console_page_routes(console));
    pipeline.add_routes(account_routes(console));
    pipeline.add_routes(master_routes(console));
    pipeline.add_routes(connection_routes(console));
    server = std::make_unique<TestServer>(pipeline);
  }

  /// One request; `source` "" is 127.0.0.1, the hub's own address.
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& source = "", std::vector<std::string> headers = {json_type}) {
    HttpRequest request{method, server->url(path), body, std::move(headers), source};
    return send(request);
  }

  /// A stored account, switched as `enabled`; returns its id.
  std::int64_t store_account(const std::string& name, std::int64_t number, bool enabled = true,
                             std::optional<std::string> start = "2024-01-01",
                             std::optional<std::string> end = "2099-12-31") {
    EXPECT_TRUE(add_slave_account(data.dir, name, number, start, end, enabled));
    return get_all_slave_accounts(data.dir, std::nullopt).value().back().id;
  }

  /// Makes every write of `statement` ("INSERT", "UPDATE", "DELETE") on `table` in `file` fail.
  static void refuse_writes(const std::filesystem::path& file, const std::string& table,
                            const std::string& statement) {
    TestDataDir::exec(file, "CREATE TRIGGER refuse_" + statement + " BEFORE " + statement + " ON " +
                                table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }

  void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  std::filesystem::path make_program_dir() {
    std::filesystem::create_directories(program.path() / "static");
    std::filesystem::create_directories(program.path() / "templates");
    for (const auto& name : page_templates)
      write_file(program.path() / "templates" / name, name + " {{request.path}}");
    return program.path() / "static";
  }

  AppConfig make_config() {
    AppConfig config;
    config.program_dir = program.path();
    config.work_dir = data.dir.root;
    config.address = {"127.0.0.1", "http://127.0.0.1:80", "http://127.0.0.1"};
    return config;
  }

  // In construction order.
  TestDataDir data;
  TempDir program;
  std::unique_ptr<LiveState> live = LiveState::at_start(data.dir);
  // The real clock moved on by `status_clock_offset`, so a test can let time pass.
  std::atomic<std::chrono::seconds> status_clock_offset{std::chrono::seconds(0)};
  ConnectionStatus status{
      [this] { return std::chrono::system_clock::now() + status_clock_offset.load(); }};
  Pipeline pipeline;
  ConsoleContext console;
  std::unique_ptr<TestServer> server;
};

}  // namespace quillet::testing
