#pragma once
// Port 80 must be free before the hub listens: whatever holds it is ended.
#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace quillet {

/// How long an ended holder is waited for, and how long the bind is then tried again: a
/// process ended a moment ago may still be letting go of the port.
inline constexpr std::chrono::seconds port_release_wait{5};

/// Goes through `processes` in ascending pid order and ends the first one with a TCP socket
/// (any family, any state) on local `port`, writing "Killing process on port {port} (PID:
/// {pid})" as a plain log line just before, then waits up to port_release_wait for it to be gone
/// (a warning line when it is not). A UDP socket never blocks a TCP listener, so it does not
/// count; pid 0 (owner unknown) and the hub itself are never ended. Processes that have ended
/// or deny access are passed over (a line already written stays); at most one is ended. True
/// when one was ended.
bool kill_process_on_port(uint16_t port, platform::ProcessTable& processes);

/// The same on this machine's live process table.
bool kill_process_on_port(uint16_t port);

}  // namespace quillet
