#include "platform/firewall_rules.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace quillet {
namespace {

using Argv = std::vector<std::string>;

struct Call {
  Argv argv;
  bool captured;
  bool operator==(const Call&) const = default;
};

const Argv probe_in{"netsh", "advfirewall", "firewall", "show", "rule", "name=MetaTrader Quillet",
                    "dir=in"};
const Argv probe_out{"netsh",  "advfirewall", "firewall", "show", "rule", "name=MetaTrader Quillet",
                     "dir=out"};
const Argv add_in{"netsh",        "advfirewall",
                  "firewall",     "add",
                  "rule",         "name=MetaTrader Quillet",
                  "dir=in",       "protocol=TCP",
                  "localport=80", "remoteip=localsubnet",
                  "action=allow"};
const Argv add_out{"netsh",        "advfirewall",
                   "firewall",     "add",
                   "rule",         "name=MetaTrader Quillet",
                   "dir=out",      "protocol=TCP",
                   "localport=80", "remoteip=localsubnet",
                   "action=allow"};

const std::string listed =
    "\r\nRule Name:                            MetaTrader Quillet\r\n"
    "Enabled:                              Yes\r\nLocalPort: 8080\r\n";
const std::string none_listed = "No rules match the specified criteria.\r\n";

// Answers each probe with the output given for its direction and records every call.
std::vector<Call> run_with(const std::string& in_output, const std::string& out_output,
                           bool netsh_exists = true, int add_status = 0) {
  std::vector<Call> calls;
  ensure_firewall_rules("MetaTrader Quillet", 80, [&](const Argv& argv, bool capture) {
    calls.push_back({argv, capture});
    platform::ProgramRun run;
    run.found = netsh_exists;
    run.exit_status = 1;  // what netsh says when no rule matches
    if (argv[3] == "show") run.output = argv[6] == "dir=in" ? in_output : out_output;
    if (argv[3] == "add") run.exit_status = add_status;
    return run;
  });
  return calls;
}

TEST(EnsureFirewallRules, AddsOnlyTheMissingRules) {
  struct Case {
    const char* name;
    std::string in_output, out_output;
    std::vector<Call> calls;
  };
  const std::vector<Case> cases = {
      {"both present: only the probes", listed, listed, {{probe_in, true}, {probe_out, true}}},
      {"only inbound present",
       listed,
       none_listed,
       {{probe_in, true}, {probe_out, true}, {add_out, false}}},
      {"none present",
       none_listed,
       "",
       {{probe_in, true}, {add_in, false}, {probe_out, true}, {add_out, false}}},
      {"invalid UTF-8 around the name still finds it",
       "\xff\xfe\x80 Rule Name: MetaTrader Quillet \xc3\r\n\xe2\x82",
       listed,
       {{probe_in, true}, {probe_out, true}}},
      {"letter case counts",
       "Rule Name: metatrader quillet\r\n",
       listed,
       {{probe_in, true}, {add_in, false}, {probe_out, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_with(c.in_output, c.out_output), c.calls);
  }
}

TEST(EnsureFirewallRules, ARefusedAddIsAWarningAndTheOtherDirectionIsStillTried) {
  {
    LogCapture quiet;
    run_with(none_listed, none_listed);
    EXPECT_TRUE(quiet.lines().empty()) << "added rules say nothing";
  }
  LogCapture log;
  EXPECT_EQ(
      run_with(none_listed, none_listed, true, /*add_status=*/1),
      (std::vector<Call>{{probe_in, true}, {add_in, false}, {probe_out, true}, {add_out, false}}));
  const std::string why =
      "): netsh exited with status 1; terminals on other PCs may not reach the hub";
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "WARNING:root:could not add the firewall rule \"MetaTrader Quillet\" (dir=in" + why,
          "WARNING:root:could not add the firewall rule \"MetaTrader Quillet\" (dir=out" + why}));
}

TEST(EnsureFirewallRules, WithoutNetshStopsAfterTheFirstProbe) {
  EXPECT_EQ(run_with("", "", /*netsh_exists=*/false), (std::vector<Call>{{probe_in, true}}));
}

}  // namespace
}  // namespace quillet
