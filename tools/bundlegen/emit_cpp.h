// Writes a collected bundle as C++ source defining the tables of shell::bundle::PageBundle.
#pragma once

#include <string>

#include "tools/bundlegen/collect.h"

namespace bundlegen {

// The source defines `shell::bundle::BundleTables <function>()`.
std::string emit_cpp(const CollectedBundle& bundle, const std::string& function);

}  // namespace bundlegen
