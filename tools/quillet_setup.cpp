// quillet-setup [working directory]: prepares a working directory for the hub without ever
// overwriting what is already there.
#include <exception>
#include <filesystem>
#include <iostream>

#include "store/schema.h"

namespace {

void report_tables(const std::vector<quillet::CreatedTable>& created) {
  for (const auto& t : created) {
    std::cout << "Created " << t.file.generic_string() << " (table " << t.table << ")\n";
  }
  if (created.empty()) std::cout << "All database files and tables are present.\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    quillet::DataDir dir{argc > 1 ? std::filesystem::path(argv[1])
                                  : std::filesystem::current_path()};
    report_tables(quillet::ensure_schema(dir));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillet-setup: " << e.what() << "\n";
    return 1;
  }
}
