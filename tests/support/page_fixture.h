// The saved portal pages under tests/fixtures/pages, by file name. Needs VORLANE_SOURCE_DIR.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/read_file.h"

namespace test_support {

inline std::string page_fixture(const std::string& name) {
  return read_file(std::filesystem::path(VORLANE_SOURCE_DIR) / "tests/fixtures/pages" / name);
}

}  // namespace test_support
