#pragma once
// The configuration every subsystem reads: fixed at start, never changed afterwards.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillet {

using Clock = std::function<std::chrono::system_clock::time_point()>;

/// The server's own address values, found once at start.
struct AddressValues {
  std::string ip_address;        // last IPv4 address of the host name
  std::string url;               // "http://{ip_address}:80", port always written
  std::string url_without_port;  // "http://{ip_address}"
};

struct AppConfig {
  std::string bind_address = "0.0.0.0";
  uint16_t port = 80;                 // app_port; 0 in tests picks a free port
  std::filesystem::path work_dir;     // holds route/ and the .env search start
  std::filesystem::path program_dir;  // BASE_DIR: static/ and templates/
  AddressValues address;
  std::optional<std::string> secret_key;  // SECRET_KEY, absent when not configured
  Clock clock = [] { return std::chrono::system_clock::now(); };
  std::string rule_name = "MetaTrader Quillet";
};

}  // namespace quillet
