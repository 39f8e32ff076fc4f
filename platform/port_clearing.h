#pragma once
// Port 80 must be free before the hub listens: whatever holds it is ended.
#include <cstdint>

#include "platform/platform.h"

namespace quillet {

/// Goes through `processes` in ascending pid order and ends the first one with a TCP or UDP
/// socket (any family, any state) on local `port`, writing "Killing process on port {port}
/// (PID: {pid})" as a plain log line just before. Processes that have ended or deny access are
/// passed over (a line already written stays); at most one is ended. True when one was ended.
bool kill_process_on_port(uint16_t port, platform::ProcessTable& processes);

/// The same on this machine's live process table.
bool kill_process_on_port(uint16_t port);

}  // namespace quillet
