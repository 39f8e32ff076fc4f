#pragma once
// The EA package as a zip archive built whole in memory.
#include <stdexcept>
#include <string>
#include <vector>

#include "eapackage/mql_generator.h"

namespace quillet {

/// Writing the archive failed; what() says which libzip step and why.
struct ArchiveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The bytes of a zip archive holding `files` in order: plain file entries, deflate at the
/// default level, stamped with the current local time, mode -rw-------. Throws ArchiveError.
std::string build_zip_archive(const std::vector<GeneratedFile>& files);

}  // namespace quillet
