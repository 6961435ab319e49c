// The seven mobile event names and their payloads as compact JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::phone {

inline constexpr std::string_view kServerStarted = "mobile:server-started";
inline constexpr std::string_view kServerError = "mobile:server-error";
inline constexpr std::string_view kClientConnected = "mobile:client-connected";
inline constexpr std::string_view kClientDisconnected = "mobile:client-disconnected";
inline constexpr std::string_view kInvoiceProcessing = "mobile:invoice-processing";
inline constexpr std::string_view kInvoiceReceived = "mobile:invoice-received";
inline constexpr std::string_view kInvoiceError = "mobile:invoice-error";

std::string count_payload(std::uint64_t count);
std::string processing_payload(std::string_view url);
// invoice_json: the invoice's JSON object, written by the invoice writer.
std::string received_payload(std::string_view url, std::string_view invoice_json);
std::string error_payload(std::string_view url, std::string_view error);

}  // namespace vorlane::phone
