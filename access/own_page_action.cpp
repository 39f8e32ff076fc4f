#include "access/own_page_action.h"

#include "http/request_site.h"

namespace quillet {

Handler act_only_from_own_pages(AddressValues address, ConfirmationPage ask, ConfirmationText text,
                                Handler act) {
  return [address = std::move(address), ask = std::move(ask), text = std::move(text),
          act = std::move(act)](Call& call) {
    // No Referer counts as foreign too: a page can keep its own from being sent.
    if (request_site(call.request, address) == RequestSite::own) return act(call);
    return ask(call.request, text);
  };
}

}  // namespace quillet
