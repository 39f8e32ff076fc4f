#pragma once
// The server's own address, as the greeting, the browser and the EA package write it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"

namespace quillet {

/// Gives the IPv4 addresses of a host name in resolver order; throws when it does not resolve.
using Ipv4Resolver = std::function<std::vector<std::string>(const std::string& host)>;

/// Address values from the last IPv4 address to which the machine's host name resolves;
/// `url` always carries ":{port}". Throws std::runtime_error naming the host when it does
/// not resolve to any IPv4 address.
AddressValues find_address_values(uint16_t port);

/// The same with the host name and resolver given (tests).
AddressValues find_address_values(uint16_t port, const std::string& host,
                                  const Ipv4Resolver& resolve);

}  // namespace quillet
