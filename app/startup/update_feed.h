// The "updater" settings of the application configuration: where the feed lives and the
// key every installer's signature must match. The matching secret key is kept off-line.
#pragma once

namespace vorlane {

inline constexpr const char* kUpdateEndpoint = "https://updates.tolmira.org/updates/latest.json";
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQ4OUJGMzlEQ0NBMDc4MUIKUldRYmVLRE1uZk9iU0lWaVpxTGE4aUFXT3NBaT"
    "A4"
    "cXY5Szczb2hTU3Z6N2hhNHcrZzYraGdOb1kK";
inline constexpr const char* kUpdateInstallMode = "passive";

}  // namespace vorlane
