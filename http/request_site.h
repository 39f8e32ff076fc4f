#pragma once
// Which site a browser request comes from, as its Origin or Referer tells: one of the hub's
// own pages, a page of another site, or unsaid (programs such as the EAs send neither).
#include <string_view>

#include "core/app.h"
#include "http/http_types.h"

namespace quillet {

enum class RequestSite { own, other, unstated };

/// True when `host` (a Host header; its port is not looked at) names the hub: its own
/// address, localhost, 127.0.0.1 or [::1].
bool is_own_host(std::string_view host, const AddressValues& address);

/// The site by the Origin header, or by the Referer when there is no Origin; unstated when
/// neither is sent. The hub's own pages are "http://" on one of its hosts, without a port,
/// with port 80, or exactly as the request's Host names it. The opaque Origin "null" (a
/// sandboxed frame, a page that hides where it is) counts as another site.
RequestSite request_site(const Request& request, const AddressValues& address);

/// True for the methods that change state: all but GET, HEAD and OPTIONS.
bool changes_state(std::string_view method);

}  // namespace quillet
