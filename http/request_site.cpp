#include "http/request_site.h"

#include "core/text.h"

namespace quillet {
namespace {

struct Authority {
  std::string_view host;
  std::optional<std::string_view> port;  // after a ':', possibly empty
};

Authority split_authority(std::string_view authority) {
  size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    host_end = close == std::string_view::npos ? close : authority.find(':', close);
  }
  if (host_end == std::string_view::npos) return {authority, std::nullopt};
  return {authority.substr(0, host_end), authority.substr(host_end + 1)};
}

bool is_own_host_name(std::string_view host, const AddressValues& address) {
  return (!address.ip_address.empty() && iequals(host, address.ip_address)) ||
         iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

// The authority of an Origin or of the URL in a Referer when it is "http://"; else none.
std::optional<std::string_view> http_authority(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !iequals(url.substr(0, scheme.size()), scheme))
    return std::nullopt;
  const std::string_view rest = url.substr(scheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool names_own_origin(std::string_view url, const Request& request, const AddressValues& address) {
  const std::optional<std::string_view> authority = http_authority(url);
  if (!authority || authority->empty()) return false;
  const Authority parts = split_authority(*authority);
  // "user@" before a host leaves the host after the "@": none of ours.
  if (parts.host.find('@') != std::string_view::npos || !is_own_host_name(parts.host, address))
    return false;
  if (!parts.port || *parts.port == "80") return true;
  // Reached through another port (a forwarded one): the page came from where the request
  // went. A page of another server on the same machine names its own port instead.
  const std::optional<std::string_view> host = request.header("host");
  return host && iequals(*host, *authority);
}

}  // namespace

bool is_own_host(std::string_view host, const AddressValues& address) {
  return is_own_host_name(split_authority(host).host, address);
}

RequestSite request_site(const Request& request, const AddressValues& address) {
  std::optional<std::string_view> sender = request.header("origin");
  if (!sender) sender = request.header("referer");
  if (!sender) return RequestSite::unstated;
  return names_own_origin(*sender, request, address) ? RequestSite::own : RequestSite::other;
}

bool changes_state(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace quillet
