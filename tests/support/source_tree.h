#pragma once
// The checkout the tests were built from, for tests of the files it ships (templates/,
// route/, static/): set at configure time, so a build folder anywhere finds it.
#include <filesystem>

namespace quillet::testing {

inline std::filesystem::path source_tree() { return QUILLET_SOURCE_DIR; }

}  // namespace quillet::testing
