#pragma once
#include <string>
#include <string_view>

namespace quillet {

/// The gzip member (RFC 1952) of `data` at zlib's default level; throws on zlib failure.
std::string gzip_compress(std::string_view data);

}  // namespace quillet
