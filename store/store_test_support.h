#pragma once
// Test fixture: a working directory in a temporary folder with the four tables in place.
#include <string>

#include "store/data_dir.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {

struct TestDataDir {
  TempDir temp;
  DataDir dir{temp.path()};
  TestDataDir() { ensure_schema(dir); }
  /// Runs raw SQL on `file`, for arranging rows the store itself would not write.
  static void exec(const std::filesystem::path& file, const std::string& sql) {
    Database db(file);
    db.execute(sql);
  }
};

}  // namespace quillet::testing
