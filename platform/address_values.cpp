#include "platform/address_values.h"

#include <stdexcept>

#include "platform/platform.h"

namespace quillet {

AddressValues find_address_values(uint16_t port) {
  return find_address_values(port, platform::host_name(), platform::resolve_ipv4);
}

AddressValues find_address_values(uint16_t port, const std::string& host,
                                  const Ipv4Resolver& resolve) {
  const std::vector<std::string> addresses = resolve(host);
  if (addresses.empty())
    throw std::runtime_error("host name '" + host + "' resolves to no IPv4 address");
  const std::string& ip = addresses.back();
  return AddressValues{
      .ip_address = ip,
      .url = "http://" + ip + ":" + std::to_string(port),
      .url_without_port = "http://" + ip,
  };
}

}  // namespace quillet
