#pragma once
// The console's page that asks before a state change which arrived from no page of the
// hub's own: the question and one button that posts to the same path.
#include "access/access_context.h"
#include "access/own_page_action.h"
#include "console/page_renderer.h"

namespace quillet {

/// Renders confirm_action.html with the request, the question's title, text and button,
/// and its action (the request's path); the top bar reads the session from `access`.
ConfirmationPage confirmation_page(PageRenderer renderer, AccessContext access);

}  // namespace quillet
