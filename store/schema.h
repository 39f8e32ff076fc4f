#pragma once
// Creating the four database files and their tables. Only the setup tool calls this: the
// hub itself never creates a table.
#include <filesystem>
#include <string>
#include <vector>

#include "store/data_dir.h"

namespace quillet {

/// One table that ensure_schema had to create.
struct CreatedTable {
  std::filesystem::path file;  // relative to the working directory, such as route/open_trades.db
  std::string table;
};

/// Creates route/, the database files and their tables where missing; existing tables and
/// rows are left as they are. Returns what it created, in file order. Throws DbError or
/// std::filesystem::filesystem_error.
std::vector<CreatedTable> ensure_schema(const DataDir& dir);

}  // namespace quillet
