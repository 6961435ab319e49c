// What an ELF file's header says about where it runs: a downloaded update is installed
// only when it is an executable of the same kind as the running program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace shell::updater {

struct ElfKind {
  std::uint8_t elf_class = 0;  // ELFCLASS32 or ELFCLASS64
  std::uint8_t encoding = 0;   // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t machine = 0;   // EM_*
  std::uint16_t type = 0;      // ET_*
};

// Error: "invalid updater binary format" when the bytes do not begin with an ELF header.
core::Result<ElfKind> read_elf_kind(std::span<const std::uint8_t> bytes);
// The kind of the file at `path`, from its first bytes. Error: the cause.
core::Result<ElfKind> read_elf_kind(const std::filesystem::path& path);

// Whether `binary` is an executable (ET_EXEC or ET_DYN) of `here`'s class, encoding and
// machine. Error: a text that says which of them differs.
core::Result<void> check_runs_like(std::span<const std::uint8_t> binary, const ElfKind& here);

}  // namespace shell::updater
