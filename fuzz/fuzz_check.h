#pragma once
// Invariant checks for the fuzz targets: a broken invariant aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillet::fuzz {

/// Aborts with "fuzz invariant broken: {what}" on stderr when `ok` is false.
inline void require(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// The fuzzer's bytes as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillet::fuzz
