#pragma once
// Test helpers: a working directory with route/*.txt templates, and a libzip reader for
// the archives the package produces.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillet::testing {

/// A temporary working directory whose route/ folder the test fills with templates.
class TemplateDir {
 public:
  TemplateDir() { std::filesystem::create_directory(route()); }
  const std::filesystem::path& work_dir() const { return dir_.path(); }
  std::filesystem::path route() const { return dir_.path() / "route"; }
  /// Writes route/{name}.txt with exactly `bytes`.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(route() / (name + ".txt"), std::ios::binary) << bytes;
  }
  /// Puts a folder where route/{name}.txt should be: opening it works, reading fails.
  void make_unreadable(const std::string& name) const {
    std::filesystem::create_directory(route() / (name + ".txt"));
  }

 private:
  TempDir dir_;
};

/// One entry of an archive as libzip reads it back.
struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  time_t mtime = 0;
  uint8_t opsys = 0;
  uint32_t attributes = 0;
  std::string content;
};

/// Every entry of the zip archive `bytes`, in central-directory order; fails the test
/// (and returns what it has) when libzip cannot read it.
inline std::vector<ZipEntry> read_zip(const std::string& bytes) {
  std::vector<ZipEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    ADD_FAILURE() << "libzip cannot open the archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    ZipEntry entry{st.name, st.comp_method, st.mtime};
    zip_file_get_external_attributes(archive, i, 0, &entry.opsys, &entry.attributes);
    entry.content.resize(st.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_NE(file, nullptr) << st.name;
    if (file) {
      EXPECT_EQ(zip_fread(file, entry.content.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return entries;
}

}  // namespace quillet::testing
