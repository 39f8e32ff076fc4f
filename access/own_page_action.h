#pragma once
// A GET that changes state (renewing the authenticator secret, signing out) must not be
// something a link or an image on another site can do. It acts only when one of the hub's
// own pages sent it; any other request gets a page that asks first, whose button posts to
// the same path. That POST carries its page's Origin, which the pipeline checks.
#include <functional>
#include <string>

#include "core/app.h"
#include "http/route.h"

namespace quillet {

/// What the asking page says: its heading, what the action does, the button's label.
struct ConfirmationText {
  std::string title;
  std::string text;
  std::string button;
};

/// Renders the asking page for `request`; its button posts to request.path.
using ConfirmationPage = std::function<Reply(const Request&, const ConfirmationText&)>;

/// The handler of a GET that changes state: `act` for a request whose Referer or Origin
/// is one of the hub's own pages, `ask(request, text)` for any other.
Handler act_only_from_own_pages(AddressValues address, ConfirmationPage ask, ConfirmationText text,
                                Handler act);

}  // namespace quillet
