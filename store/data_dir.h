#pragma once
// Where the four database files live under a working directory.
#include <filesystem>

namespace quillet {

/// A working directory: the database files are under root/route.
struct DataDir {
  std::filesystem::path root;

  /// The route/ folder that holds the database files.
  std::filesystem::path route() const { return root / "route"; }
  /// Slave accounts (table account_details).
  std::filesystem::path slave_accounts() const { return route() / "slave_accounts.db"; }
  /// The master account (table master_details).
  std::filesystem::path master_account() const { return route() / "master_account.db"; }
  /// The master's open trades (table trade_details).
  std::filesystem::path open_trades() const { return route() / "open_trades.db"; }
  /// The login record (table login_data).
  std::filesystem::path totp_table() const { return route() / "totp_table.db"; }
};

}  // namespace quillet
