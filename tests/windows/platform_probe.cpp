// The child process of the Windows platform tests:
//   platform_probe sockets   holds a TCP listener and a UDP socket on 127.0.0.1, prints
//                            "{tcp port} {udp port}" and keeps them until its input closes;
//   platform_probe where X   prints its folder, its first argument and the text of
//                            probe.txt beside it, each on a line, as UTF-8;
//   platform_probe stop      prints "waiting", waits for a stop request, prints "stopped".
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"

namespace {

using namespace quillet;

uint16_t bound_port(SOCKET s) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  int size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

int hold_sockets() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const uint16_t tcp_port = bound_port(tcp), udp_port = bound_port(udp);
  if (!tcp_port || !udp_port || listen(tcp, 1) != 0) return 2;
  std::cout << tcp_port << " " << udp_port << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  closesocket(tcp);
  closesocket(udp);
  return 0;
}

int tell_where(const std::string& argument) {
  const auto folder = platform::executable_dir();
  const platform::UniqueFile file = platform::open_file(folder / "probe.txt", "rb");
  if (!file) return 2;
  char text[256] = {};
  std::fread(text, 1, sizeof text - 1, file.get());
  std::cout << utf8_name(folder) << "\n" << argument << "\n" << text << std::endl;
  return 0;
}

int wait_for_stop() {
  platform::StopRequests stop_requests;
  std::cout << "waiting" << std::endl;
  stop_requests.wait();
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = platform::program_arguments(argc, argv);
  const std::string mode = arguments.size() > 1 ? arguments[1] : "";
  if (mode == "sockets") return hold_sockets();
  if (mode == "where" && arguments.size() > 2) return tell_where(arguments[2]);
  if (mode == "stop") return wait_for_stop();
  std::cerr << "usage: platform_probe sockets | where TEXT | stop\n";
  return 1;
}
