#include "console/page_routes.h"

#include <memory>
#include <optional>
#include <string>

#include "console/page_views.h"
#include "core/log.h"

namespace quillet {
namespace {

using ViewBuilder = std::function<PageView(const ConsoleContext&, const Request&)>;

// How a page answers a failure of its own work: no guard at all (the pipeline's generic
// 500), or the guard with a detail prefix and, for the dashboard, an error line first.
struct FailureReply {
  std::optional<std::string> prefix;  // nullopt: unguarded
  std::string log_prefix;             // empty: no line
};

struct Page {
  std::string path;
  bool open;  // served without admission
  FailureReply failure;
  ViewBuilder view;
};

const FailureReply unguarded{std::nullopt, ""};
const FailureReply guarded_bare_detail{"", ""};
const FailureReply guarded_internal_detail{"Internal Server Error: ", ""};

ViewBuilder request_only(std::string template_name) {
  return [template_name](const ConsoleContext&, const Request& request) {
    return request_only_view(template_name, request);
  };
}

Reply render(const ConsoleContext& console, const Page& page, const Request& request) {
  const PageView view = page.view(console, request);
  return html_reply(console.renderer.render(view.template_name, view.context));
}

Reply serve(const ConsoleContext& console, const Page& page, const Request& request) {
  const FailureReply& failure = page.failure;
  if (!failure.prefix) return render(console, page, request);
  return guarded(*failure.prefix, [&] {
    try {
      return render(console, page, request);
    } catch (const HttpError&) {
      throw;
    } catch (const std::exception& e) {
      if (!failure.log_prefix.empty()) log_error(failure.log_prefix + e.what());
      throw;
    }
  });
}

std::vector<Page> pages() {
  return {
      {"/", true, unguarded, index_view},
      {"/home", false, {"Internal Server Error: ", "Error in route_read_root: "}, home_view},
      {"/accounts", false, guarded_internal_detail, accounts_view},
      {"/add_account", false, guarded_internal_detail, request_only("add_account.html")},
      {"/master-account", false, {"An error occurred: ", ""}, master_account_view},
      {"/master-account-order", false, unguarded, master_account_order_view},
      {"/create_totp", false, guarded_bare_detail, create_totp_view},
      {"/change_totp", false, guarded_bare_detail, change_totp_view},
      {"/apikey", false, guarded_bare_detail, request_only("apikey.html")},
      {"/contact", true, guarded_internal_detail, contact_view},
      {"/app_log", false, guarded_internal_detail, app_log_view},
      {"/error", false, guarded_internal_detail, request_only("error.html")},
  };
}

}  // namespace

std::vector<Route> console_page_routes(const ConsoleContext& console) {
  const auto shared = std::make_shared<const ConsoleContext>(console);
  std::vector<Route> routes;
  for (Page& page : pages()) {
    AdmissionCheck admission = page.open ? nullptr : console.admission;
    std::string path = page.path;
    routes.push_back(Route{
        "GET",
        std::move(path),
        [shared, page = std::move(page)](Call& call) { return serve(*shared, page, call.request); },
        {},
        std::move(admission)});
  }
  return routes;
}

}  // namespace quillet
