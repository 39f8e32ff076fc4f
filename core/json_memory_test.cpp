// parsed_json_bytes is checked against what the parser really allocates: this test binary
// replaces the global operator new so that a thread can count its own heap while it parses.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>

#include "core/json.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t live = 0, peak = 0;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (counting) peak = std::max(peak, live += malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p && counting) live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace quillet {
namespace {

// The most the heap held at once while `text` was parsed.
std::size_t peak_while_parsing(const std::string& text) {
  live = peak = 0;
  counting = true;
  { const Json parsed = Json::parse(text); }
  counting = false;
  return peak;
}

std::string listed(std::string_view open, std::string_view item, std::string_view close, int n) {
  std::string text(open);
  for (int i = 0; i < n; ++i) text.append(i ? "," : "").append(item);
  return text.append(close);
}

// A body is parsed only when this estimate fits the memory budget: an estimate below the
// real cost would let a client past the budget.
TEST(ParsedJsonBytes, IsNoLessThanWhatParsingTakesForEveryShape) {
  std::string distinct_keys = "{";
  for (int i = 0; i < 20000; ++i)
    distinct_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  distinct_keys += "}";
  const std::string shapes[] = {
      listed("[", "1", "]", 100000),
      listed("[", "1.5", "]", 100000),
      listed("[", "[]", "]", 100000),
      listed("[", "{}", "]", 100000),
      listed("[", "[1]", "]", 100000),
      listed("[", R"({"a":1})", "]", 50000),
      listed("[", R"("x")", "]", 100000),
      listed("[", R"("sixteen chars...")", "]", 50000),
      listed("[", "\"" + std::string(1000, 'y') + "\"", "]", 200),
      listed("[", R"("\u00e9\n")", "]", 50000),
      distinct_keys,
      R"({"totp":"123456"})",
      "[]",
  };
  for (const auto& text : shapes) {
    const std::size_t taken = peak_while_parsing(text);
    const std::size_t estimate = parsed_json_bytes(text);
    EXPECT_GE(estimate, taken) << text.substr(0, 40);
    EXPECT_LE(estimate, 4 * taken + 256) << "so loose it refuses what fits: " << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quillet
