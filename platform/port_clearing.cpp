#include "platform/port_clearing.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace quillet {

namespace {

bool holds_tcp_port(const std::vector<platform::LocalSocket>& sockets, uint16_t port) {
  return std::find(sockets.begin(), sockets.end(),
                   platform::LocalSocket{platform::SocketProtocol::tcp, port}) != sockets.end();
}

}  // namespace

bool kill_process_on_port(uint16_t port, platform::ProcessTable& processes) {
  const int own_pid = processes.own_process_id();
  for (int pid : processes.process_ids()) {
    if (pid == 0 || pid == own_pid) continue;
    try {
      if (!holds_tcp_port(processes.local_sockets(pid), port)) continue;
      log_plain("Killing process on port " + std::to_string(port) +
                " (PID: " + std::to_string(pid) + ")");
      processes.kill(pid);
    } catch (const platform::ProcessGone&) {
      continue;  // ended on its own meanwhile: it no longer holds the port
    } catch (const platform::ProcessAccessDenied&) {
      continue;  // not ours to end; another process may still hold the port
    }
    if (!processes.wait_until_gone(pid, port_release_wait))
      log_warning("process " + std::to_string(pid) + " was ended but has not gone after " +
                  std::to_string(port_release_wait.count()) + " s");
    return true;
  }
  return false;
}

bool kill_process_on_port(uint16_t port) {
  return kill_process_on_port(port, *platform::open_process_table());
}

}  // namespace quillet
