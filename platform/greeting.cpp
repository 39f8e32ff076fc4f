#include "platform/greeting.h"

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

void print_pattern(std::ostream& out) {
  out << '\n' << rule << '\n';
  for (const char* row : vendor_name_art) out << row << '\n';
  out << rule << '\n' << "    \n";
  out.flush();
}

void print_greeting(const std::string& url, std::ostream& out) {
  print_pattern(out);
  out << "\n\n"
      << "Welcome to " << vendor::name << " Software Services.\n"
      << "For more details visit:\n"
      << vendor::web_host << "\n\n"
      << "Your app host on:\n"
      << url << "\n\n";
  out.flush();
}

}  // namespace quillet
