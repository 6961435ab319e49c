// Reading the identifying fields of an ELF header (they stand at the same offsets in both
// classes) and comparing them with the running program's.
#include "shell/updater/elf_kind.h"

#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "shell/updater/install.h"

namespace shell::updater {

namespace {

// Reads a 16-bit field in the file's byte order, not the host's. Bytes 0x01 0x02 give 0x0102 under
// ELFDATA2MSB and 0x0201 under ELFDATA2LSB.
std::uint16_t half_word(std::span<const std::uint8_t> bytes, std::size_t at, std::uint8_t encoding) {
  const std::uint16_t lo = bytes[at], hi = bytes[at + 1];
  return encoding == ELFDATA2MSB ? static_cast<std::uint16_t>(lo << 8 | hi) : static_cast<std::uint16_t>(hi << 8 | lo);
}

std::string describe(const ElfKind& k) {
  return fmt::format("class {}, encoding {}, machine {}", k.elf_class, k.encoding, k.machine);
}

}  // namespace

core::Result<ElfKind> read_elf_kind(std::span<const std::uint8_t> bytes) {
  // Requires at least a full 32-bit header, the smaller class. This ensures e_type and e_machine,
  // which share their offsets in both classes, are in range before they are read. The magic
  // comparison rejects any non-ELF file.
  if (bytes.size() < sizeof(Elf32_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return core::err(std::string(kInvalidFormat));
  }
  ElfKind k;
  k.elf_class = bytes[EI_CLASS];
  k.encoding = bytes[EI_DATA];
  // Any other encoding byte is refused, since half_word would have no byte order to read by.
  if (k.encoding != ELFDATA2LSB && k.encoding != ELFDATA2MSB) return core::err(std::string(kInvalidFormat));
  k.type = half_word(bytes, offsetof(Elf32_Ehdr, e_type), k.encoding);
  k.machine = half_word(bytes, offsetof(Elf32_Ehdr, e_machine), k.encoding);
  return k;
}

core::Result<ElfKind> read_elf_kind(const std::filesystem::path& path) {
  // Zero-filled and sized for the larger 64-bit header. A short file yields fewer bytes through
  // gcount, and the span overload rejects a count below the 32-bit header size.
  std::uint8_t head[sizeof(Elf64_Ehdr)] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::err(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
  in.read(reinterpret_cast<char*>(head), sizeof head);
  return read_elf_kind(std::span<const std::uint8_t>(head, static_cast<std::size_t>(in.gcount())));
}

core::Result<void> check_runs_like(std::span<const std::uint8_t> binary, const ElfKind& here) {
  auto kind = read_elf_kind(binary);
  if (!kind) return core::err(std::move(kind).error());
  // Class, encoding and machine must all match the running program. The type is tested afterwards
  // so that its error can say the file is not an executable.
  if (kind->elf_class != here.elf_class || kind->encoding != here.encoding || kind->machine != here.machine) {
    return core::err(fmt::format("{}: the update is built for another machine ({}; this program: {})", kInvalidFormat,
                                 describe(*kind), describe(here)));
  }
  // ET_DYN is accepted alongside ET_EXEC because position-independent executables carry type
  // ET_DYN.
  if (kind->type != ET_EXEC && kind->type != ET_DYN) {
    return core::err(fmt::format("{}: the update is not an executable (ELF type {})", kInvalidFormat, kind->type));
  }
  return {};
}

}  // namespace shell::updater
