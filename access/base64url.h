#pragma once
// The base64url text of token parts (RFC 4648 section 5, no padding, as RFC 7515 writes it).
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// `bytes` in base64url without "=" padding.
std::string base64url_encode(std::string_view bytes);

/// The bytes of unpadded base64url `text`; nullopt for any other character, padding, a
/// length no encoding has, or unused low bits that are not zero (so each byte string has
/// exactly one accepted text).
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace quillet
