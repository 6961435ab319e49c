/*
 * Installs a downloaded update on either platform. On Windows it only builds the command line that
 * starts the installer, quoting arguments with quote_windows_argument. On Linux
 * install_linux_binary checks the binary with check_runs_like, writes it beside the executable
 * through write_new_file, hard-links the old file to kept_copy_of's name and renames the new one
 * over it. That kept link is what start_and_wait waits to see removed and what restore_kept_copy
 * moves back.
 */
#include "shell/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "core/fs/file_descriptor.h"
#include "shell/updater/elf_kind.h"
#include "shell/updater/handover.h"

namespace shell::updater {

namespace {

// The extension includes its dot and is compared in lower case, so ".EXE" matches ".exe". A name
// without a dot gives an empty text.
std::string lower_extension(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string os_error(const char* step) { return fmt::format("{}: {}", step, std::strerror(errno)); }

// Writes and syncs `bytes` into the new file `path` with `mode`; nothing is left on failure.
core::Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  // O_EXCL makes creation fail when anything already stands at the path, instead of overwriting
  // it.
  core::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return core::err(os_error("Failed to create the update file"));
  // The error text is formatted before unlink, which could change errno.
  auto fail = [&path] {
    const auto e = os_error("Failed to write the update file");
    ::unlink(path.c_str());
    return core::err(e);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Loops until every byte is written, because write may store only part of the buffer. Calls
    // interrupted by EINTR are retried.
    const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    written += static_cast<std::size_t>(n);
  }
  // The mode is set again: the umask narrowed the one open() gave.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) return fail();
  return {};
}

}  // namespace

std::string quote_windows_argument(const std::string& arg) {
  // Arguments without blanks or quotes pass unchanged. An empty argument is always quoted so it
  // survives as "".
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  // Backslashes are counted and written only once the next character is known. Before a quote they
  // are doubled, plus one more to escape the quote; elsewhere they stay literal. For example, a\"b
  // becomes "a\\\"b".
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

core::Result<std::vector<std::string>> windows_installer_command(const std::string& installer,
                                                                 const std::vector<std::string>& app_args,
                                                                 const std::string& system_root) {
  const auto ext = lower_extension(installer);
  if (ext == ".exe") {
    // The application's arguments follow /ARGS as separate entries, unchanged.
    std::vector<std::string> cmd = {installer, "/P", "/R", "/UPDATE", "/ARGS"};
    cmd.insert(cmd.end(), app_args.begin(), app_args.end());
    return cmd;
  }
  if (ext == ".msi") {
    // Each start argument keeps its boundaries inside the one property value; msiexec
    // reads a doubled quote inside a quoted value as one quote.
    std::string joined;
    // For app_args {"a b", "c"}, joined is "a b" c and escaped is ""a b"" c. The last entry then
    // becomes LAUNCHAPPARGS="""a b"" c".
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
  // Any extension other than .exe or .msi is refused.
  return core::err(std::string(kInvalidFormat));
}

core::Result<void> install_linux_binary(std::span<const std::uint8_t> binary, const std::filesystem::path& executable,
                                        const ElfKind& here) {
  if (auto runs = check_runs_like(binary, here); !runs) return runs;
  struct stat st {};
  // The installed file's mode is read so the new file gets the same permissions.
  if (::stat(executable.c_str(), &st) != 0) return core::err(os_error("Failed to read the installed executable"));

  std::random_device rd;
  // The name carries eight random hex digits. With O_EXCL, a clash fails instead of overwriting.
  const auto temp = executable.parent_path() / fmt::format(".{}.update-{:08x}", executable.filename().string(), rd());
  // & 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the
  // file-type bits.
  if (auto written = write_new_file(temp, binary, st.st_mode & 07777); !written) return written;
  // The old file stays reachable under a second name until the new program has started.
  const auto kept = kept_copy_of(executable);
  ::unlink(kept.c_str());
  // Any leftover kept copy is removed first because link fails on an existing name. The hard link
  // shares the old file's inode, so the old program stays on disk under that name.
  if (::link(executable.c_str(), kept.c_str()) != 0) {
    const auto e = os_error("Failed to keep the previous executable");
    ::unlink(temp.c_str());
    return core::err(e);
  }
  // rename swaps the new file in atomically. On failure both the temporary file and the kept link
  // are removed, leaving the executable as it was.
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    const auto e = os_error("Failed to replace the executable");
    ::unlink(temp.c_str());
    ::unlink(kept.c_str());
    return core::err(e);
  }
  // The folder is synced so the new names survive a crash.
  core::sync_folder(executable.parent_path());
  return {};
}

}  // namespace shell::updater
