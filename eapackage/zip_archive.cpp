#include "eapackage/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <memory>

namespace quillet {
namespace {

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

// A libzip error of our own, released when it goes out of scope.
struct LocalError {
  LocalError() { zip_error_init(&error); }
  ~LocalError() { zip_error_fini(&error); }
  zip_error_t error;
};

[[noreturn]] void fail(const std::string& step, zip_error_t* error) {
  throw ArchiveError(step + ": " + zip_error_strerror(error));
}

[[noreturn]] void fail(const std::string& step, zip_t* archive) {
  fail(step, zip_get_error(archive));
}

[[noreturn]] void fail_source(const std::string& step, zip_source_t* source) {
  fail(step, zip_source_error(source));
}

// zlib's own default. libzip reads 0 as "its choice", which is the slowest level 9.
constexpr zip_uint32_t zlib_default_level = 6;

void add_entry(zip_t* archive, const GeneratedFile& file, time_t now) {
  // The buffer is borrowed, not copied: `file` outlives zip_close in build_zip_archive.
  zip_source_t* data = zip_source_buffer(archive, file.content.data(), file.content.size(), 0);
  if (!data) fail("zip_source_buffer", archive);
  zip_int64_t index = zip_file_add(archive, file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    fail("zip_file_add " + file.name, archive);
  }
  auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, zlib_default_level) < 0)
    fail("zip_set_file_compression", archive);
  if (zip_file_set_mtime(archive, entry, now, 0) < 0) fail("zip_file_set_mtime", archive);
  const zip_uint32_t mode = (S_IFREG | 0600) << 16;
  if (zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, mode) < 0)
    fail("zip_file_set_external_attributes", archive);
}

std::string read_back(zip_source_t* source) {
  if (zip_source_open(source) < 0) fail_source("zip_source_open", source);
  std::string bytes;
  char chunk[1 << 16];
  zip_int64_t n;
  while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<size_t>(n));
  if (n < 0) {
    zip_source_close(source);
    fail_source("zip_source_read", source);
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

std::string build_zip_archive(const std::vector<GeneratedFile>& files) {
  LocalError local;
  SourceHandle buffer(zip_source_buffer_create(nullptr, 0, 0, &local.error));
  if (!buffer) fail("zip_source_buffer_create", &local.error);
  ArchiveHandle archive(
      zip_open_from_source(buffer.get(), ZIP_CREATE | ZIP_TRUNCATE, &local.error));
  if (!archive) fail("zip_open_from_source", &local.error);
  // The archive now owns the source and frees it at zip_close; our own reference keeps
  // the written bytes alive for reading back.
  zip_source_keep(buffer.get());
  const time_t now = std::time(nullptr);  // libzip writes it as local DOS date and time
  for (const GeneratedFile& file : files) add_entry(archive.get(), file, now);
  if (zip_close(archive.get()) < 0) fail("zip_close", archive.get());
  archive.release();  // zip_close freed it
  return read_back(buffer.get());
}

}  // namespace quillet
