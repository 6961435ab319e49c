/*
 * Checks a minisign signature of downloaded bytes against a public key, both given as Base64 of
 * their whole files. verify_minisign decodes the key and then the signature file, requires their
 * key ids to match, checks the data signature and last the global signature. Each failure returns
 * one of the fixed texts, except an undecodable outer Base64, whose message names the input.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace shell::updater {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";

// The buffer bound is size*3/4 plus slack: a 56-character line gets 42+3 = 45 bytes, then shrinks
// to the decoded length. Only the original padded alphabet is accepted and no characters are
// ignored, so whitespace inside the text makes decoding fail.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string undecodable(std::string_view what, std::string_view text) {
  return "The " + std::string(what) + " " + std::string(text) +
         " could not be decoded, please check if it is a valid base64 string. The " + std::string(what) +
         " must be the contents of the file written by the signing step, as a string.";
}

// Splits text into lines, dropping one trailing "\r" from each.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final newline adds no empty last line, and empty text gives no lines: "a\r\nb\n" gives {"a",
  // "b"}. The views point into text, which must outlive them.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The decoded key line is a 2-byte algorithm tag, an 8-byte key id and the Ed25519 key: 2+8+32 =
// 42 bytes.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

core::Result<PublicKey> decode_public_key(std::string_view b64) {
  auto file = base64_decode(b64);
  if (!file) return core::err(undecodable("public key", b64));
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: ")) return core::err(std::string(kInvalidEncoding));
  auto bin = base64_decode(lines[1]);
  if (!bin || bin->size() != 42) return core::err(std::string(kInvalidEncoding));
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return core::err(std::string(kUnexpectedAlgorithm));
  PublicKey pk;
  std::copy_n(bin->begin() + 2, 8, pk.key_id.begin());
  std::copy_n(bin->begin() + 10, pk.key.size(), pk.key.begin());
  return pk;
}

core::Result<Signature> decode_signature(std::string_view b64) {
  auto file = base64_decode(b64);
  if (!file) return core::err(undecodable("signature", b64));
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  constexpr std::string_view kTrusted = "trusted comment: ";
  // A signature file needs four lines: untrusted comment, Base64 signature, trusted comment,
  // Base64 global signature.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted)) {
    return core::err(std::string(kInvalidEncoding));
  }
  auto bin = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line must decode to 2+8+64 = 74 bytes: tag, key id and Ed25519 signature.
  if (!bin || bin->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return core::err(std::string(kInvalidEncoding));
  }
  Signature sig;
  // "Ed" means the signature covers the data itself and "ED" that it covers its hash; any other
  // tag is refused.
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return core::err(std::string(kUnsupportedAlgorithm));
  }
  std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bin->begin() + 10, sig.signature.size(), sig.signature.begin());
  // Only the prefix is dropped; the global signature covers exactly these remaining bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), sig.global_signature.size(), sig.global_signature.begin());
  return sig;
}

}  // namespace

core::Result<void> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                   std::span<const std::uint8_t> data) {
  // sodium_init returns 1 when already initialized, so only a negative result counts as failure.
  if (sodium_init() < 0) return core::err(std::string(kVerificationFailed));
  auto pk = decode_public_key(public_key_b64);
  if (!pk) return core::err(std::move(pk).error());
  auto sig = decode_signature(signature_b64);
  if (!sig) return core::err(std::move(sig).error());
  if (sig->key_id != pk->key_id) return core::err(std::string(kOtherKey));

  int bad;
  if (sig->prehashed) {
    // The prehashed form signs the unkeyed 64-byte BLAKE2b hash of all the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), pk->key.data());
  } else {
    bad = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), pk->key.data());
  }
  if (bad != 0) return core::err(std::string(kVerificationFailed));

  // The global message is the 64 signature bytes followed by the trusted comment; passing the data
  // check alone does not succeed.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  pk->key.data()) != 0) {
    return core::err(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace shell::updater
