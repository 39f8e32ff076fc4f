#include "console/page_views.h"

#include <algorithm>

#include "access/admission.h"
#include "access/login_record.h"
#include "console/app_log.h"
#include "store/master_store.h"
#include "store/slave_store.h"

namespace quillet {
namespace {

// The templates' name for the all_accounts snapshot: the name it had when the templates
// were written.
constexpr const char* all_accounts_key = "slave_account_db";

// A fresh read of every account, published before the page uses it, so the page and the
// snapshot show one and the same list.
std::shared_ptr<const std::vector<SlaveAccount>> refresh_slave_accounts(
    const ConsoleContext& console) {
  auto accounts = std::make_shared<const std::vector<SlaveAccount>>(
      get_all_slave_accounts(console.dir, std::nullopt).value_or(std::vector<SlaveAccount>{}));
  console.live.all_accounts.publish(accounts);
  return accounts;
}

// The template's logged_admin: true for the administrator, false for another valid
// token, null without one.
Json logged_admin(TokenCheck check) {
  if (check == TokenCheck::none) return nullptr;
  return check == TokenCheck::admin;
}

PageView totp_setup_view(const ConsoleContext& console, const Request& request) {
  const std::optional<LoginRecord> record = get_totp_secret_data(console.access.totp_db);
  return {"create_totp.html",
          {{"request", request_context(request)},
           {"authenticator_key", record ? optional_json(record->key) : Json(nullptr)},
           {"qr_code_data", record ? optional_json(record->qr_code) : Json(nullptr)}}};
}

}  // namespace

PageView index_view(const ConsoleContext& console, const Request& request) {
  return {"index.html",
          {{"request", request_context(request)},
           {"company_data", console.contacts.company_data},
           {"contact_data", console.contacts.contact_data},
           {"rule_name", console.config.rule_name}}};
}

PageView home_view(const ConsoleContext& console, const Request& request) {
  const auto accounts = refresh_slave_accounts(console);
  const auto active = std::count_if(accounts->begin(), accounts->end(),
                                    [](const SlaveAccount& a) { return a.enabled; });
  const auto inactive = static_cast<std::ptrdiff_t>(accounts->size()) - active;
  return {"home.html",
          {{"request", request_context(request)},
           {all_accounts_key, *accounts},
           {"company_data", console.contacts.company_data},
           {"active_accounts", active},
           {"inactive_accounts", inactive},
           {"rule_name", console.config.rule_name},
           {"contact_data", console.contacts.contact_data}}};
}

PageView accounts_view(const ConsoleContext& console, const Request& request) {
  return {"accounts.html",
          {{"request", request_context(request)},
           {all_accounts_key, *refresh_slave_accounts(console)}}};
}

PageView master_account_view(const ConsoleContext& console, const Request& request) {
  const StoredMaster master = get_master_details(console.dir).value_or(StoredMaster{});
  console.live.master_account.publish(master);
  return {"master_account.html",
          {{"request", request_context(request)},
           {"master_account", master ? to_json(*master) : Json(nullptr)}}};
}

PageView master_account_order_view(const ConsoleContext& console, const Request& request) {
  const auto orders = console.live.open_trades.load();
  return {
      "master_account_order.html",
      {{"request", request_context(request)}, {"orders", orders ? Json(*orders) : Json::array()}}};
}

PageView create_totp_view(const ConsoleContext& console, const Request& request) {
  return totp_setup_view(console, request);
}

PageView change_totp_view(const ConsoleContext& console, const Request& request) {
  if (change_totp_data(console.access.totp_db)) return totp_setup_view(console, request);
  return {"change_totp.html",
          {{"request", request_context(request)},
           {"error", "An error occurred while changing the TOTP secret."}}};
}

PageView contact_view(const ConsoleContext& console, const Request& request) {
  return {"contact_us.html",
          {{"request", request_context(request)},
           {"contact_data", console.contacts.contact_data},
           {"rule_name", console.config.rule_name},
           {"logged_admin", logged_admin(get_current_user(request, console.access))}}};
}

PageView app_log_view(const ConsoleContext& console, const Request& request) {
  return {"app_log.html",
          {{"request", request_context(request)},
           {"logs", newest_first(read_app_log(console.config.program_dir / "app.log"))}}};
}

PageView request_only_view(std::string template_name, const Request& request) {
  return {std::move(template_name), {{"request", request_context(request)}}};
}

}  // namespace quillet
