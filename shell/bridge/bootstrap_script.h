// The script injected at document start into every page of our views: window.__VORLANE__.
#pragma once

#include <string>

namespace shell::detail {

const std::string& bootstrap_script();

}  // namespace shell::detail
