#pragma once
// What the hub writes on its console once it is ready to serve, as plain log lines.
#include <string>

namespace quillet {

/// Writes the banner: an empty line, a rule of 99 "=", the vendor name in large letters, a
/// second rule and a line of four spaces.
void print_pattern();

/// Writes the banner, the welcome lines, the vendor's web host and the address `url` on which
/// the hub is served.
void print_greeting(const std::string& url);

}  // namespace quillet
