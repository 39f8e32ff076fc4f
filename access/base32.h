#pragma once
// Decoding authenticator secrets: RFC 4648 base32, read as leniently as authenticator
// tools read them, so that every secret stored or typed for the hub so far keeps working.
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// The bytes `text` encodes, or nullopt when it is not base32. Accepted as liboath's
/// oath_base32_decode accepts it: spaces anywhere are dropped; lower-case letters count as
/// upper-case; a last group of 2, 4, 5 or 7 characters needs no "=" padding; each group of
/// 8 is 8 letters of the alphabet, or 2, 4, 5 or 7 of them followed by "=" to its end (a
/// padded group may be followed by more groups); bits beyond the last whole byte are
/// dropped. Anything else fails: other blanks, other characters, padding of another length.
std::optional<std::string> base32_decode(std::string_view text);

}  // namespace quillet
