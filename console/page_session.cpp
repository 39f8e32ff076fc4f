#include "console/page_session.h"

#include "access/admission.h"

namespace quillet {

Json page_session(const Request& request, const AccessContext& access) {
  const AccessTokenState token = access_token_state(request, access);
  const bool own_computer =
      request.peer_address == access.address.ip_address && !is_cross_site(request, access.address);
  const bool signed_in = token == AccessTokenState::valid;
  const bool ended = token != AccessTokenState::absent && !signed_in;
  const bool admitted = own_computer || signed_in;
  return Json{{"admitted", admitted},
              {"signed_in", signed_in},
              {"own_computer", own_computer},
              {"ended", ended},
              {"can_sign_out", admitted && token != AccessTokenState::absent}};
}

}  // namespace quillet
