// The program's own file is the one that holds its code: /proc/self/exe must name the
// file mapped at the address of this function, which the kernel names the same way.
#include "shell/updater/own_executable.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace shell::updater {

namespace {

// The path of the file mapped at `address` in /proc/self/maps, or empty.
std::string mapped_file_at(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::string perms, offset, device, inode;
    fields >> std::hex >> lo >> dash >> hi >> perms >> offset >> device >> inode;
    if (!fields || address < lo || address >= hi) continue;
    std::string path;
    std::getline(fields >> std::ws, path);
    return path;
  }
  return {};
}

}  // namespace

core::Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::err("Failed to find the program's file: " + ec.message());
  const auto code = mapped_file_at(reinterpret_cast<std::uintptr_t>(&own_executable));
  if (code != exe.string()) {
    return core::err(fmt::format("The update cannot be installed: this program runs from {} but was started through {}",
                                 code, exe.string()));
  }
  return exe;
}

}  // namespace shell::updater
