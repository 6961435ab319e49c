// The capability files of ui/capabilities, compiled in as text (generated at configure time).
#pragma once

#include <span>
#include <string_view>

namespace vorlane {

struct CapabilityFile {
  std::string_view name;  // "app-windows.json"
  std::string_view json;
};

std::span<const CapabilityFile> capability_files();

}  // namespace vorlane
