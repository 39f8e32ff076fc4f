#include "platform/greeting.h"

#include "core/log.h"
#include "core/vendor.h"

namespace quillet {
namespace {

// Every row has the width of the rules, so the name sits centred between them.
constexpr const char* vendor_name_art[] = {
    R"(      $$$$$$$$\                                                   $$\             $$\              )",
    R"(      \__$$  __|                                                  \__|            $$ |             )",
    R"(         $$ |     $$$$$$\    $$$$$$\   $$$$$$$\   $$\  $$\  $$\   $$\   $$$$$$$\  $$ |  $$\        )",
    R"(         $$ |     \____$$\  $$  __$$\  $$  __$$\  $$ | $$ | $$ |  $$ | $$  _____| $$ | $$  |       )",
    R"(         $$ |     $$$$$$$ | $$ |  \__| $$ |  $$ | $$ | $$ | $$ |  $$ | $$ /       $$$$$$  /        )",
    R"(         $$ |    $$  __$$ | $$ |       $$ |  $$ | $$ | $$ | $$ |  $$ | $$ |       $$  _$$<         )",
    R"(         $$ |    \$$$$$$$ | $$ |       $$ |  $$ | \$$$$$\$$$$  |  $$ | \$$$$$$$\  $$ | \$$\        )",
    R"(         \__|     \_______| \__|       \__|  \__|  \_____\____/   \__|  \_______| \__|  \__|       )",
};

const std::string rule(99, '=');

}  // namespace

void print_pattern() {
  log_plain("");
  log_plain(rule);
  for (const char* row : vendor_name_art) log_plain(row);
  log_plain(rule);
  log_plain("    ");
}

void print_greeting(const std::string& url) {
  print_pattern();
  log_plain("");
  log_plain("");
  log_plain("Welcome to " + std::string(vendor::name) + " Software Services.");
  log_plain("For more details visit:");
  log_plain(vendor::web_host);
  log_plain("");
  log_plain("Your app host on:");
  log_plain(url);
  log_plain("");
}

}  // namespace quillet
