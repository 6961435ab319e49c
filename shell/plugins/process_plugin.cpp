// Process control for the pages.
#include "shell/plugins/process_plugin.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/call/args.h"
#include "core/json/json_value.h"

// Declared so posix_spawn can hand the new instance this process's environment.
extern char** environ;

namespace shell::plugins {

// The code is read as a 32-bit integer, so an invalid value answers a failure without quitting.
// quit runs before the null answer is returned.
core::CommandReply process_exit(const core::Payload& args, const QuitLoop& quit) {
  auto code = core::read_arg(args, "exit", "code", core::read_i32);
  if (!code) return core::CommandReply::failure(code.error());
  quit(*code);
  return core::CommandReply::null();
}

// quit(0) runs only after the spawn succeeds, so the new instance starts while this one is still
// ending.
core::CommandReply process_restart(const QuitLoop& quit) {
  auto spawned = spawn_same_program();
  if (!spawned) return core::CommandReply::failure(spawned.error());
  quit(0);
  return core::CommandReply::null();
}

// "a\0b\0" gives ["a","b"]; the final NUL adds no empty argument. "a\0\0b" gives ["a","","b"].
std::vector<std::string> split_command_line(std::string_view cmdline) {
  std::vector<std::string> args;
  while (!cmdline.empty()) {
    std::size_t end = cmdline.find('\0');
    if (end == std::string_view::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(0, end));
    cmdline.remove_prefix(std::min(end + 1, cmdline.size()));
  }
  return args;
}

// readlink does not add a NUL, so it reads at most PATH_MAX-1 bytes and the terminator is set by
// hand. An empty or unreadable cmdline falls back to the executable's path as the only argument.
// posix_spawn returns its error number rather than setting errno. The child is not waited for.
core::Result<void> spawn_same_program() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return core::err(std::string("Failed to restart: ") + std::strerror(errno));
  exe[n] = '\0';

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args = split_command_line(std::string(std::istreambuf_iterator<char>(in), {}));
  if (args.empty()) args.emplace_back(exe);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return core::err(std::string("Failed to restart: ") + std::strerror(rc));
  return {};
}

}  // namespace shell::plugins
