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

/// What master_details holds: its first row, or nullopt when it has none.
using StoredMaster = std::optional<MasterAccount>;

/// The stored master (StoredMaster{} for an empty table). Failure: nullopt,
/// "Error fetching master details: {e}". Test a read through value(): `read == StoredMaster{}`
/// is false for every successful read, as == then takes StoredMaster{} for an empty
/// std::optional<MasterAccount>.
std::optional<StoredMaster> get_master_details(const DataDir& dir);

}  // namespace quillet
