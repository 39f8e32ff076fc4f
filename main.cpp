// quillet-hub: the trade-copying hub. Takes no arguments; SECRET_KEY is its one setting.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "console/contact_record.h"
#include "http/server.h"
#include "hub/hub.h"
#include "platform/address_values.h"
#include "platform/dotenv.h"
#include "platform/firewall_rules.h"
#include "platform/greeting.h"
#include "platform/log_file.h"
#include "platform/platform.h"
#include "platform/port_clearing.h"

namespace {

// The server's own lines on standard error, each in one write: the refresh loop may log
// at the same moment, and a line written in pieces gets its line spliced into it.
void say_on_stderr(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

int run() {
  using namespace quillet;
  platform::leave_system_folder();
  const auto company_reply = fetch_company_data();
  AppConfig config;
  config.port = 80;
  config.address = find_address_values(config.port);
  ContactRecords contacts = build_contact_records(company_reply);
  config.work_dir = std::filesystem::current_path();
  load_dotenv(config.work_dir);
  if (const char* key = std::getenv("SECRET_KEY")) config.secret_key = key;
  config.program_dir = platform::executable_dir();

  Hub hub(config, std::move(contacts));

  const bool ended_a_holder = kill_process_on_port(config.port);
  ensure_firewall_rules(config.rule_name, config.port);
  print_greeting(config.address.url);
  platform::open_browser(config.address.url + "/home");

  ServerOptions options;
  options.bind_address = config.bind_address;
  options.port = config.port;
  if (ended_a_holder) options.bind_retry = port_release_wait;
  // Keep descriptors in reserve for the refresh loop's database files and the pool's work.
  const std::size_t open_files = platform::raise_open_file_limit();
  options.max_connections = open_files > 512 ? open_files - 256 : open_files / 2;
  Server server(options, hub.pipeline(), hub.lifespan());
  // Caught from before the first request on, so that any stop after the start is a clean one.
  platform::StopRequests stop_requests;
  try {
    server.start();
  } catch (const BindError& e) {
    log_error(std::string("The hub cannot serve: ") + e.what());
    return 1;
  }
  say_on_stderr("Quillet hub serving on http://" + config.bind_address + ":" +
                std::to_string(server.port()) + " (press CTRL+C to quit)");
  log_info("Quillet hub started, serving on " + config.address.url);
  stop_requests.wait();
  server.stop();
  log_info("Quillet hub stopped.");
  say_on_stderr("Quillet hub stopped.");
  return 0;
}

int start_and_serve() {
  using namespace quillet;
  // Made first and kept to the very end, so that whatever the hub reports, the error that
  // ends it included, reaches the console's log page as well.
  std::optional<AppLog> app_log;
  try {
    app_log.emplace(platform::executable_dir());
    return run();
  } catch (const std::exception& e) {
    log_error(std::string("The hub ends on an error: ") + e.what());
    return 1;
  }
}

}  // namespace

int main() {
  using namespace quillet;
  platform::use_utf8_console();
  // Request bodies of megabytes come and go; their memory should not stay with the hub.
  platform::return_large_blocks_to_the_system(1 << 20);
  const int status = start_and_serve();
  // A hub started from Explorer would otherwise take the window with its error away.
  if (status != 0) platform::hold_own_console_window();
  return status;
}
