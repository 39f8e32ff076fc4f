#include "console/confirmation_page.h"

#include "console/page_session.h"

namespace quillet {

ConfirmationPage confirmation_page(PageRenderer renderer, AccessContext access) {
  return [renderer = std::move(renderer), access = std::move(access)](
             const Request& request, const ConfirmationText& text) {
    return html_reply(renderer.render("confirm_action.html",
                                      {{"request", request_context(request)},
                                       {"title", text.title},
                                       {"text", text.text},
                                       {"button", text.button},
                                       {"action", request.path}},
                                      page_session(request, access)));
  };
}

}  // namespace quillet
