// quillet-setup [working directory]: prepares a working directory for the hub without ever
// overwriting what is already there: the databases under route/, the login record and .env.
#include <exception>
#include <filesystem>
#include <iostream>

#include "access/setup_login.h"
#include "core/utf8_path.h"
#include "platform/platform.h"
#include "store/schema.h"

namespace {

void report_tables(const std::vector<quillet::CreatedTable>& created) {
  for (const auto& t : created) {
    std::cout << "Created " << quillet::generic_utf8_name(t.file) << " (table " << t.table << ")\n";
  }
  if (created.empty()) std::cout << "All database files and tables are present.\n";
}

int prepare(int argc, char** argv) {
  try {
    const auto arguments = quillet::platform::program_arguments(argc, argv);
    quillet::platform::leave_system_folder();
    quillet::DataDir dir{arguments.size() > 1 ? quillet::path_from_utf8(arguments[1])
                                              : std::filesystem::current_path()};
    report_tables(quillet::ensure_schema(dir));
    auto record = quillet::ensure_login_record(dir.totp_table());
    auto key = quillet::ensure_secret_key(dir.root, quillet::environment_secret_key().has_value());
    for (const auto& line : quillet::login_setup_messages(record, key)) std::cout << line << "\n";
    const bool failed = record == quillet::LoginRecordSetup::failed ||
                        key.outcome == quillet::SecretKeySetup::failed;
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "quillet-setup: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  quillet::platform::use_utf8_console();
  const int status = prepare(argc, argv);
  // Double-clicked in Explorer, its window would close before its messages were read.
  quillet::platform::hold_own_console_window();
  return status;
}
