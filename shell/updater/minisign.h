// Verification of minisign signatures (Ed25519 over the data, or over its BLAKE2b-512
// hash, plus the global signature over signature and trusted comment), with libsodium.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::updater {

// public_key_b64: the Base64 form of a minisign public-key file; signature_b64: the Base64
// form of a minisign signature file. The error is the user-facing failure text.
core::Result<void> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                   std::span<const std::uint8_t> data);

}  // namespace shell::updater
