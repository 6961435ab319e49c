// Update payloads for the installer tests: a real program of this machine (a copy of
// /bin/true) and copies of it whose ELF header names another machine, class or type.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/read_file.h"

namespace test_support {

inline std::string this_machine_program() { return read_file("/bin/true"); }

// `elf` with the little-endian half-word at `offset` of its header set to `value`.
inline std::string with_header_half(std::string elf, std::size_t offset, std::uint16_t value) {
  elf[offset] = static_cast<char>(value & 0xff);
  elf[offset + 1] = static_cast<char>(value >> 8);
  return elf;
}

inline std::string for_machine(std::uint16_t machine) {
  return with_header_half(this_machine_program(), offsetof(Elf64_Ehdr, e_machine), machine);
}

inline std::string of_type(std::uint16_t type) {
  return with_header_half(this_machine_program(), offsetof(Elf64_Ehdr, e_type), type);
}

inline std::string of_class(std::uint8_t elf_class) {
  auto elf = this_machine_program();
  elf[EI_CLASS] = static_cast<char>(elf_class);
  return elf;
}

}  // namespace test_support
