#pragma once
// The one master account in master_details of route/master_account.db. Blocking calls;
// run them off the event loop. Neither throws.
#include <optional>
#include <string>

#include "core/json.h"
#include "store/data_dir.h"
#include "store/records.h"

namespace quillet {

/// Replaces the stored master with this one in one transaction. `account_number` (text of
/// digits or a number) is converted to an integer; the password is stored unchanged.
/// Failure: false, "add_master_account: {e}", and the earlier record stays.
bool add_master_account(const DataDir& dir, const std::string& name, const Json& account_number,
                        const std::string& password);

/// The first stored row, or nullopt when there is none. Failure: nullopt,
/// "Error fetching master details: {e}".
std::optional<MasterAccount> get_master_details(const DataDir& dir);

}  // namespace quillet
