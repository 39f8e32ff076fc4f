#pragma once
// Slave accounts in account_details of route/slave_accounts.db. Blocking calls; run them
// off the event loop. None throws: failures are logged and give the neutral result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "store/data_dir.h"
#include "store/records.h"

namespace quillet {

/// The values a partial update may change; absent, empty or zero values are left alone.
struct SlaveAccountChanges {
  std::optional<std::string> name = {};             // skipped when empty
  std::optional<std::int64_t> account_number = {};  // skipped when 0
  std::optional<std::string> start_date = {};       // skipped when empty
  std::optional<std::string> end_date = {};         // skipped when empty
  std::optional<bool> enabled = {};                 // written whenever given
};

/// Every account (filter nullopt), or only the enabled (true) or disabled (false) ones,
/// in id order. Failure: nullopt, "get_all_slave_accounts: {e}".
std::optional<std::vector<SlaveAccount>> get_all_slave_accounts(const DataDir& dir,
                                                                std::optional<bool> enabled = true);

/// The accounts active on `today` (YYYY-MM-DD), as get_active_slave_accounts selects them.
/// Failure: nullopt, "get_all_slave_accounts: {e}".
std::optional<std::vector<SlaveAccount>> get_slave_accounts_active_on(
    const DataDir& dir, const std::string& today, std::optional<bool> enabled = true);

/// The accounts active on today's date in Asia/Kolkata per `clock`: enabled as filtered,
/// start_date null or <= today, end_date null or >= today (text comparison), in id order.
/// Failure: nullopt, "get_all_slave_accounts: {e}".
std::optional<std::vector<SlaveAccount>> get_active_slave_accounts(
    const DataDir& dir, const Clock& clock, std::optional<bool> enabled = true);

/// The error-line prefix of add_slave_account; callers whose values cannot be stored write
/// their line under it too.
inline constexpr std::string_view add_slave_account_log_prefix = "add_slave_account";

/// Adds an account; the database assigns its id. Failure: false, "add_slave_account: {e}".
bool add_slave_account(const DataDir& dir, const std::string& name, std::int64_t account_number,
                       const std::optional<std::string>& start_date,
                       const std::optional<std::string>& end_date, bool enabled = true);

/// Changes the given values of the account `account_id`; true also when no row has it.
/// Nothing to change: false, "No fields to update.". Failure: false, "update_slave_account: {e}".
bool update_slave_account(const DataDir& dir, std::int64_t account_id,
                          const SlaveAccountChanges& changes);

/// Deletes the account `account_id`; true also when no row has it.
/// Failure: false, "account_delete: {e}" (the operation's earlier name).
bool delete_slave_account(const DataDir& dir, std::int64_t account_id);

/// What delete_all_slave_accounts did.
enum class DeleteAllResult {
  done,           // every row deleted and the file compacted, so ids start again at 1
  not_compacted,  // every row deleted, but the compaction failed (logged as an error)
  failed,         // nothing deleted (logged as an error)
};

/// Deletes every account, commits, then compacts the file outside the transaction.
/// A failed deletion or compaction logs the error line "delete_all_slave_accounts: {e}".
DeleteAllResult delete_all_slave_accounts(const DataDir& dir);

/// The error-line prefix of set_slave_enabled (the operation's earlier name, which the logs
/// keep); callers whose switch value does not convert write their line under it too.
inline constexpr std::string_view set_slave_enabled_log_prefix = "on_off_slave_account";

/// Sets the switch of one account, or of every account when `account_id` is nullopt, as 1
/// or 0; true also when no row has the id. Failure: false, "on_off_slave_account: {e}".
bool set_slave_enabled(const DataDir& dir, std::optional<std::int64_t> account_id, bool enabled);

/// The account list text: account numbers in list order joined by "," (empty list: "");
/// accounts without a number are left out.
/// Failure: "-1", "list_to_simple_string: {e}" (the function's earlier name).
std::string account_list_text(const std::vector<SlaveAccount>& accounts);

}  // namespace quillet
