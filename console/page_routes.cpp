#include "console/page_routes.h"

#include <memory>
#include <optional>
#include <string>

#include "console/confirmation_page.h"
#include "console/page_session.h"
#include "console/page_views.h"
#include "core/log.h"

namespace quillet {
namespace {

using ViewBuilder = std::function<PageView(const ConsoleContext&, const Request&)>;

// How a page answers a failure of its own work (an HttpError always passes unchanged).
struct PageFailure {
  std::optional<std::string> detail_prefix;  // nullopt: left to the pipeline's catch-all
  std::string log_prefix;                    // empty: no line of the page's own
};

// Left to the pipeline: a bare 500 {"message":"Internal Server Error"}, logged there (a
// ValueError is its 400).
const PageFailure bare_internal_error{};
// 500 with the failure's own text as the message.
const PageFailure failure_text_alone{.detail_prefix = ""};
// 500 "Internal Server Error: {failure}".
const PageFailure internal_error_and_text{.detail_prefix = "Internal Server Error: "};
// 500 "An error occurred: {failure}".
const PageFailure error_occurred_and_text{.detail_prefix = "An error occurred: "};
// As internal_error_and_text, after the line "Error in route_read_root: {failure}".
const PageFailure logged_internal_error_and_text{.detail_prefix = "Internal Server Error: ",
                                                 .log_prefix = "Error in route_read_root: "};

const ConfirmationText renewal_question{
    .title = "Renew the authenticator secret?",
    .text =
        "The current codes stop working at once and every browser that signed in with a "
        "code is signed out. You will need to scan the new QR code with your app.",
    .button = "Renew secret"};

ViewBuilder request_only(std::string template_name) {
  return [template_name](const ConsoleContext&, const Request& request) {
    return request_only_view(template_name, request);
  };
}

Reply render(const ConsoleContext& console, const ViewBuilder& view, const Request& request) {
  const PageView page = view(console, request);
  return html_reply(console.renderer.render(page.template_name, page.context,
                                            page_session(request, console.access)));
}

Reply serve(const ConsoleContext& console, const ViewBuilder& view, const PageFailure& failure,
            const Request& request) {
  if (!failure.detail_prefix) return render(console, view, request);
  return guarded(*failure.detail_prefix, [&] {
    try {
      return render(console, view, request);
    } catch (const HttpError&) {
      throw;
    } catch (const std::exception& e) {
      if (!failure.log_prefix.empty()) log_error(failure.log_prefix + e.what());
      throw;
    }
  });
}

}  // namespace

std::vector<Route> console_page_routes(const ConsoleContext& console) {
  const auto c = std::make_shared<const ConsoleContext>(console);
  // The handler that renders `view` and answers its failures as `failure` says.
  auto page = [c](ViewBuilder view, PageFailure failure) -> Handler {
    return [c, view = std::move(view), failure = std::move(failure)](Call& call) {
      return serve(*c, view, failure, call.request);
    };
  };
  return {
      Route{.method = "GET", .path = "/", .handler = page(index_view, bare_internal_error)},
      Route{.method = "GET",
            .path = "/home",
            .admission = console.admission,
            .handler = page(home_view, logged_internal_error_and_text)},
      Route{.method = "GET",
            .path = "/accounts",
            .admission = console.admission,
            .handler = page(accounts_view, internal_error_and_text)},
      Route{.method = "GET",
            .path = "/add_account",
            .admission = console.admission,
            .handler = page(request_only("add_account.html"), internal_error_and_text)},
      Route{.method = "GET",
            .path = "/master-account",
            .admission = console.admission,
            .handler = page(master_account_view, error_occurred_and_text)},
      Route{.method = "GET",
            .path = "/master-account-order",
            .admission = console.admission,
            .handler = page(master_account_order_view, bare_internal_error)},
      Route{.method = "GET",
            .path = "/create_totp",
            .admission = console.admission,
            .handler = page(create_totp_view, failure_text_alone)},
      Route{.method = "GET",
            .path = "/change_totp",
            .admission = console.admission,
            .handler = act_only_from_own_pages(
                console.config.address, confirmation_page(console.renderer, console.access),
                renewal_question, page(change_totp_view, failure_text_alone))},
      Route{.method = "POST",
            .path = "/change_totp",
            .admission = console.admission,
            .handler = page(change_totp_view, failure_text_alone)},
      Route{.method = "GET",
            .path = "/apikey",
            .admission = console.admission,
            .handler = page(request_only("apikey.html"), failure_text_alone)},
      Route{.method = "GET",
            .path = "/contact",
            .handler = page(contact_view, internal_error_and_text)},
      Route{.method = "GET",
            .path = "/app_log",
            .admission = console.admission,
            .handler = page(app_log_view, internal_error_and_text)},
      Route{.method = "GET",
            .path = "/error",
            .admission = console.admission,
            .handler = page(request_only("error.html"), internal_error_and_text)},
  };
}

}  // namespace quillet
