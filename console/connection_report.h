#pragma once
// What the dashboard and the accounts page show about the EAs: whether each receiver and
// the sender is talking to the hub, and why the hub refuses one that is.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/live_state.h"
#include "store/records.h"
#include "terminal/connection_status.h"

namespace quillet {

/// An EA counts as connected while its last request is at most this old.
inline constexpr std::chrono::seconds connected_within{10};

/// "42 s ago", "3 min ago", "2 h ago", "1 day ago", or for nullopt "never since the hub
/// started".
std::string ago_text(std::optional<std::chrono::seconds> age);

/// "connected", "last seen 42 s ago", "last seen 3 min ago", "last seen 2 h ago",
/// "last seen 1 day ago", or for nullopt "never since the hub started".
std::string seen_label(std::optional<std::chrono::seconds> age);

/// The report the console pages poll:
///   {"receivers": [one per stored account in `accounts` order: account_number, name, ...],
///    "strangers": [numbers no stored account has that asked, most recent first],
///    "sender": {...}}
/// Each receiver and the sender carry "state" ("connected", "away", "never"), "label",
/// "seconds_ago" (null: never), "reply" (the last reply word, or null), and when the last
/// reply was a refusal or a failure "problem" ("not admitted", "refused" or "failing") and
/// "warning" (a sentence saying why), else null for both. `today` is the
/// validity day (YYYY-MM-DD) the refusals are explained against. The sender also carries
/// "master_number" (as last posted) and "last_accepted" (ago_text of its last post that was
/// not refused).
Json connection_report(const ConnectionStatus& status, const std::vector<SlaveAccount>& accounts,
                       const StoredMaster& master, std::string_view today);

}  // namespace quillet
