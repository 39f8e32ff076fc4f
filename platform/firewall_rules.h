#pragma once
// On Windows the hub opens its port in the firewall once; the rules are left in place.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillet {

/// Runs an external program as platform::run_program does.
using ProgramRunner =
    std::function<platform::ProgramRun(const std::vector<std::string>& argv, bool capture_stdout)>;

/// For "in" then "out": probes `netsh advfirewall firewall show rule name={rule_name}
/// dir=...` and, when no line of its output contains `rule_name`, adds an allow rule for
/// TCP `port` in that direction, for the local subnet only (the terminals and the admin's
/// browser sit on the trader's own network). An add that netsh refuses (not run as
/// administrator, no firewall service) is logged as a warning and the start goes on; an
/// existing rule is never changed. Without netsh (not Windows) nothing is done.
void ensure_firewall_rules(const std::string& rule_name, uint16_t port,
                           const ProgramRunner& run = platform::run_program);

}  // namespace quillet
