// Installing a verified update: the Windows installer command lines (pure, so they can be
// tested here) and the Linux replacement of the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/updater/elf_kind.h"

namespace shell::updater {

inline constexpr const char* kInvalidFormat = "invalid updater binary format";

// The program and arguments that start a downloaded Windows installer in passive mode.
// installer: the saved file's path; app_args: the arguments the application was started with.
core::Result<std::vector<std::string>> windows_installer_command(const std::string& installer,
                                                                 const std::vector<std::string>& app_args,
                                                                 const std::string& system_root);

// One argument quoted as the Windows command-line parser reads it back.
std::string quote_windows_argument(const std::string& arg);

// Replaces `executable` with `binary`, which must be an executable of `here`'s kind: it is
// written beside it under a temporary name with the executable's mode and synced, the old
// file is kept under kept_copy_of(executable), then the new one is renamed over it and the
// folder synced. Error: the cause; the old executable then stands unchanged.
core::Result<void> install_linux_binary(std::span<const std::uint8_t> binary, const std::filesystem::path& executable,
                                        const ElfKind& here);

}  // namespace shell::updater
