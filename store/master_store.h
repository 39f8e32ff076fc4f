#pragma once
// The one master account in master_details of route/master_account.db. Blocking calls;
// run them off the event loop. Neither throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/data_dir.h"
#include "store/records.h"

namespace quillet {

/// The error-line prefix of add_master_account; a caller whose account number does not
/// convert writes its line under it too.
inline constexpr std::string_view add_master_account_log_prefix = "add_master_account";

/// Replaces the stored master with this one in one transaction; the password is stored
/// unchanged. Failure: false, "add_master_account: {e}", and the earlier record stays.
bool add_master_account(const DataDir& dir, const std::string& name, std::int64_t account_number,
                        const std::string& password);

/// The first stored row, or nullopt when there is none. Failure: nullopt,
/// "Error fetching master details: {e}".
std::optional<MasterAccount> get_master_details(const DataDir& dir);

}  // namespace quillet
