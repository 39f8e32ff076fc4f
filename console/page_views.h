#pragma once
// What each console page shows: its template and its context, with exactly the keys the
// page receives. Builders that read a store publish the fresh read into its snapshot
// before the page is rendered. Blocking: run them off the event loop.
#include <string>

#include "console/console_context.h"
#include "core/json.h"
#include "http/http_types.h"

namespace quillet {

/// A page ready to render.
struct PageView {
  std::string template_name;
  Json context;
};

/// "/": request, company_data, contact_data, rule_name.
PageView index_view(const ConsoleContext& console, const Request& request);
/// "/home": request, slave_account_db (every account, read fresh and published as the
/// all_accounts snapshot), company_data, active_accounts,
/// inactive_accounts (counted by `enabled` alone), rule_name, contact_data.
PageView home_view(const ConsoleContext& console, const Request& request);
/// "/accounts": request, slave_account_db (as on "/home").
PageView accounts_view(const ConsoleContext& console, const Request& request);
/// "/master-account": request, master_account (fresh, published; null when none stored).
PageView master_account_view(const ConsoleContext& console, const Request& request);
/// "/master-account-order": request, orders (the open_trades snapshot, no store read).
PageView master_account_order_view(const ConsoleContext& console, const Request& request);
/// "/create_totp": request, authenticator_key, qr_code_data (both null without a record).
PageView create_totp_view(const ConsoleContext& console, const Request& request);
/// "/change_totp": renews the secret; after a renewal the create_totp page of the new
/// record, otherwise change_totp.html with request and the error text.
PageView change_totp_view(const ConsoleContext& console, const Request& request);
/// "/contact": request, contact_data, rule_name, logged_admin (true, false or null).
PageView contact_view(const ConsoleContext& console, const Request& request);
/// "/app_log": request, logs (the entries of app.log in the program directory, newest
/// first, at most shown_log_entries of them).
PageView app_log_view(const ConsoleContext& console, const Request& request);
/// A page whose context is `request` alone (/add_account, /apikey, /error).
PageView request_only_view(std::string template_name, const Request& request);

}  // namespace quillet
