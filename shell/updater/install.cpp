#include "shell/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace shell::updater {

namespace {

std::string lower_extension(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string os_error(const char* step) { return fmt::format("{}: {}", step, std::strerror(errno)); }

}  // namespace

std::string quote_windows_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

vorlane::Result<std::vector<std::string>> windows_installer_command(const std::string& installer,
                                                                    const std::vector<std::string>& app_args,
                                                                    const std::string& system_root) {
  const auto ext = lower_extension(installer);
  if (ext == ".exe") {
    std::vector<std::string> cmd = {installer, "/P", "/R", "/UPDATE", "/ARGS"};
    cmd.insert(cmd.end(), app_args.begin(), app_args.end());
    return cmd;
  }
  if (ext == ".msi") {
    // Each start argument keeps its boundaries inside the one property value; msiexec
    // reads a doubled quote inside a quoted value as one quote.
    std::string joined;
    for (std::size_t i = 0; i < app_args.size(); ++i) {
      if (i) joined += ' ';
      joined += quote_windows_argument(app_args[i]);
    }
    std::string escaped;
    for (char c : joined) {
      escaped.push_back(c);
      if (c == '"') escaped.push_back('"');
    }
    return std::vector<std::string>{
        system_root + "\\System32\\msiexec.exe", "/i", installer, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=\"" + escaped + "\""};
  }
  return vorlane::err(std::string(kInvalidFormat));
}

vorlane::Result<void> install_linux_binary(std::span<const std::uint8_t> binary,
                                           const std::filesystem::path& executable) {
  static constexpr std::uint8_t kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  if (binary.size() < sizeof kElfMagic || std::memcmp(binary.data(), kElfMagic, sizeof kElfMagic) != 0) {
    return vorlane::err(std::string(kInvalidFormat));
  }
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return vorlane::err(os_error("Failed to read the installed executable"));

  std::random_device rd;
  const auto temp = executable.parent_path() / fmt::format(".{}.update-{:08x}", executable.filename().string(), rd());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) return vorlane::err(os_error("Failed to create the update file"));
  std::size_t written = 0;
  while (written < binary.size()) {
    const auto n = ::write(fd, binary.data() + written, binary.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto e = os_error("Failed to write the update file");
      ::close(fd);
      ::unlink(temp.c_str());
      return vorlane::err(e);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
    const auto e = os_error("Failed to write the update file");
    ::close(fd);
    ::unlink(temp.c_str());
    return vorlane::err(e);
  }
  ::close(fd);
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    const auto e = os_error("Failed to replace the executable");
    ::unlink(temp.c_str());
    return vorlane::err(e);
  }
  return {};
}

}  // namespace shell::updater
