// store_bench [seconds per figure]: operations per second of the store's reads and of a
// 50-entry synchronisation, next to a bare sqlite3 open-prepare-step-close loop.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/master_store.h"
#include "store/schema.h"
#include "store/slave_store.h"
#include "store/trade_store.h"

namespace {

using namespace quillet;
using Seconds = std::chrono::duration<double>;

constexpr int row_count = 50;

// The floor every store read stands on: a connection, one prepared SELECT, every column of
// every row, close.
void bare_read(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM trade_details", -1, &stmt, nullptr);
  long long sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sink += sqlite3_column_int64(stmt, 0) + sqlite3_column_bytes(stmt, 1) +
            static_cast<long long>(sqlite3_column_double(stmt, 2)) + sqlite3_column_bytes(stmt, 3);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (sink == -1) std::abort();  // keeps the loop from being optimised away
}

// Counts how often `op` runs within `seconds`; adds to the figure's running totals.
void run_for(const std::function<void()>& op, double seconds, long& count, double& spent) {
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    op();
    ++count;
    elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  spent += elapsed;
}

std::string trade_list(int first_ticket) {
  std::string text;
  for (int t = first_ticket; t < first_ticket + row_count; ++t) {
    text += (text.empty() ? "" : "|") + std::to_string(t) + ",EURUSD,0.01,buy";
  }
  return text;
}

void fill(const DataDir& dir) {
  ensure_schema(dir);
  for (int i = 0; i < row_count; ++i) add_slave_account(dir, "holder", 700 + i, "2000-01-01", {});
  add_master_account(dir, "master", 123, "secret");
  add_order_details(dir, trade_list(1));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  auto root = std::filesystem::temp_directory_path() / ("store_bench." + std::to_string(getpid()));
  DataDir dir{root / "steady"};
  DataDir churn{root / "churn"};  // its own trades, so that replacing them leaves dir's alone
  fill(dir);
  fill(churn);
  Clock now = [] { return std::chrono::system_clock::now(); };
  bool flip = false;

  struct Figure {
    const char* name;
    int connections;  // connections one operation opens
    std::function<void()> op;
  };
  const std::vector<Figure> figures = {
      {"bare sqlite3 read of 50 trades", 1, [&] { bare_read(dir.open_trades()); }},
      {"get_all_orders (50 rows)", 1, [&] { get_all_orders(dir); }},
      {"get_all_slave_accounts (50 rows)", 1, [&] { get_all_slave_accounts(dir, std::nullopt); }},
      {"get_active_slave_accounts (50)", 1, [&] { get_active_slave_accounts(dir, now); }},
      {"get_master_details", 1, [&] { get_master_details(dir); }},
      {"sync 50, unchanged list", 1 + row_count, [&] { add_order_details(dir, trade_list(1)); }},
      {"sync 50, all 50 replaced", 1 + row_count,
       [&] {
         flip = !flip;
         add_order_details(churn, trade_list(flip ? 1001 : 1));
       }},
  };

  // Short interleaved rounds, so that a busy machine slows every figure alike.
  constexpr int round_count = 10;
  std::vector<long> counts(figures.size());
  std::vector<double> spent(figures.size());
  for (int round = 0; round < round_count; ++round) {
    for (std::size_t i = 0; i < figures.size(); ++i) {
      run_for(figures[i].op, seconds / round_count, counts[i], spent[i]);
    }
  }
  std::printf("%-36s %10s %9s %6s %9s\n", "operation", "ops/s", "vs bare", "conns", "per conn");
  const double bare = counts[0] / spent[0];
  for (std::size_t i = 0; i < figures.size(); ++i) {
    double rate = counts[i] / spent[i];
    std::printf("%-36s %10.0f %9.3f %6d %9.3f\n", figures[i].name, rate, rate / bare,
                figures[i].connections, rate * figures[i].connections / bare);
  }
  // "per conn" divides out the connections an operation opens: 1.0 means the store adds
  // nothing to the bare connection's cost.
  std::printf("(one thread, %.1f s per figure in %d rounds, files under %s)\n", seconds,
              round_count, std::filesystem::temp_directory_path().c_str());
  std::filesystem::remove_all(root);
  return 0;
}
