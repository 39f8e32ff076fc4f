#include "platform/firewall_rules.h"

#include <string_view>

#include "core/log.h"

namespace quillet {
namespace {

// The rule name is plain text, so it is looked for in the raw bytes: bytes that are not
// valid UTF-8 (netsh writes the console code page) can neither match nor stop the start.
bool some_line_contains(std::string_view output, std::string_view needle) {
  while (!output.empty()) {
    const size_t end = output.find('\n');
    if (output.substr(0, end).find(needle) != std::string_view::npos) return true;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

void ensure_firewall_rules(const std::string& rule_name, uint16_t port, const ProgramRunner& run) {
  const std::string name = "name=" + rule_name;
  for (const std::string direction : {"dir=in", "dir=out"}) {
    const auto probe = run({"netsh", "advfirewall", "firewall", "show", "rule", name, direction},
                           /*capture_stdout=*/true);
    if (!probe.found) return;  // no Windows firewall on this system
    if (some_line_contains(probe.output, rule_name)) continue;
    const auto added =
        run({"netsh", "advfirewall", "firewall", "add", "rule", name, direction, "protocol=TCP",
             "localport=" + std::to_string(port), "remoteip=localsubnet", "action=allow"},
            /*capture_stdout=*/false);
    if (added.exit_status != 0)
      log_warning("could not add the firewall rule \"" + rule_name + "\" (" + direction +
                  "): netsh exited with status " + std::to_string(added.exit_status) +
                  "; terminals on other PCs may not reach the hub");
  }
}

}  // namespace quillet
