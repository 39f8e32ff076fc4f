#include "platform/port_clearing.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace quillet {

bool kill_process_on_port(uint16_t port, platform::ProcessTable& processes) {
  for (int pid : processes.process_ids()) {
    try {
      const auto ports = processes.local_ports(pid);
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
      log_plain("Killing process on port " + std::to_string(port) +
                " (PID: " + std::to_string(pid) + ")");
      processes.kill(pid);
      return true;
    } catch (const platform::ProcessGone&) {
      // Ended on its own meanwhile: it no longer holds the port.
    } catch (const platform::ProcessAccessDenied&) {
      // Not ours to end; another process may still hold the port.
    }
  }
  return false;
}

bool kill_process_on_port(uint16_t port) {
  return kill_process_on_port(port, *platform::open_process_table());
}

}  // namespace quillet
