// The process's limit on open file descriptors: raised to the hard limit at start, so that
// many connections cannot starve the files and sockets the commands need.
#pragma once

#include <cstdint>

namespace core {

// Raises the soft limit to the hard limit; a refusal leaves it as it was. Gives the soft
// limit in force afterwards.
std::uint64_t raise_descriptor_limit();

// The soft limit in force.
std::uint64_t descriptor_limit();

}  // namespace core
