#pragma once
// The copy path through the real server: a working directory with the tables, the
// terminal routes on a loopback port, the snapshots and, when asked, the refresh loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "store/master_store.h"
#include "store/schema.h"
#include "store/slave_store.h"
#include "store/trade_list_text.h"
#include "store/trade_store.h"
#include "terminal/terminal_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillet {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// 2026-03-10 12:00 UTC; 17:30 the same day in Kolkata.
inline const system_clock::time_point noon =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + hours(12);

class CopyPathTest : public ::testing::Test {
 protected:
  CopyPathTest() {
    ensure_schema(dir_);
    std::filesystem::create_directories(tmp_.path() / "static");
    pipeline_ = std::make_unique<Pipeline>(tmp_.path() / "static");
  }

  // Starts the server; with `refresh` the refresh loop runs as the start hook launches it.
  void start(bool refresh = true, ServerOptions options = testing::TestServer::test_options()) {
    live_ = LiveState::at_start(dir_);
    Clock clock = [this] { return noon + offset_.load(); };
    pipeline_->add_routes(terminal_routes(*live_, dir_, clock, &status_));
    loop_ = std::make_unique<RefreshLoop>(refresh_steps(*live_, dir_, clock),
                                          refresh_wake(*live_, clock));
    Lifespan lifespan{.on_stopping = [this] { live_->trade_feed->stop_waiting(); }};
    if (refresh) {
      lifespan.on_start = [this] { loop_->start(); };
      lifespan.on_stop = [this] { loop_->stop(); };
    }
    server_ = std::make_unique<testing::TestServer>(*pipeline_, lifespan, options);
  }

  std::string get(const std::string& path) {
    auto r = testing::send({"GET", server_->url(path)});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    return r.body;
  }

  testing::HttpResult post(const std::string& form, const std::string& source = "") {
    return testing::send({"POST",
                          server_->url("/api-add-orders"),
                          form,
                          {"Content-Type: application/x-www-form-urlencoded"},
                          source});
  }

  std::string post_trades(const std::string& trade_str, const std::string& password = "pw",
                          const std::string& number = "9001", const std::string& source = "") {
    return post("trade_str=" + trade_str + "&master_number=" + number + "&password=" + password,
                source)
        .body;
  }

  // Polls `path` until it answers `expected`, for at most `limit`; gives the last answer.
  std::string eventually(const std::string& path, const std::string& expected,
                         milliseconds limit = milliseconds(300)) {
    std::string last;
    testing::wait_until([&] { return (last = get(path)) == expected; }, limit);
    return last;
  }

  std::string stored_trades() { return format_trade_list(get_all_orders(dir_).value()); }

  // The refresh loop has published the stored master account.
  bool master_loaded() {
    return testing::wait_until([&] { return live_->master_account.load() != nullptr; });
  }

  testing::TempDir tmp_;
  DataDir dir_{tmp_.path()};
  std::atomic<system_clock::duration> offset_{system_clock::duration::zero()};
  ConnectionStatus status_{[this] { return noon + offset_.load(); }};
  std::unique_ptr<Pipeline> pipeline_;
  std::unique_ptr<LiveState> live_;
  std::unique_ptr<RefreshLoop> loop_;
  std::unique_ptr<testing::TestServer> server_;
};

}  // namespace quillet
