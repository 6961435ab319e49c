// Where the scan commands send their "[vorlane] " progress lines (stdout in the
// application, a recorder in tests).
#pragma once

#include <functional>
#include <string_view>

namespace vorlane {

using LineSink = std::function<void(std::string_view)>;

}  // namespace vorlane
