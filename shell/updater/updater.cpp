#include "shell/updater/updater.h"

#include <fmt/format.h>

#include "shell/log/log.h"
#include "shell/updater/install.h"
#include "shell/updater/minisign.h"
#include <nlohmann/json.hpp>

namespace shell::updater {

namespace {

constexpr std::string_view kTarget = "vorlane_shell::updater";

using Ordered = nlohmann::ordered_json;

std::string progress_message(std::string_view event, Ordered data = nullptr) {
  Ordered m;
  m["event"] = event;
  if (!data.is_null()) m["data"] = std::move(data);
  return m.dump();
}

}  // namespace

Updater::Updater(UpdaterSettings settings, SemVer current, UpdaterEnvironment env)
    : settings_(std::move(settings)), current_(std::move(current)), env_(std::move(env)) {}

vorlane::Result<std::optional<Manifest>> Updater::fetch_manifest() {
  if (settings_.endpoints.empty()) return vorlane::err(std::string("Updater does not have any endpoints set."));
  for (const auto& endpoint : settings_.endpoints) {
    if (!endpoint.starts_with("https://")) {
      return vorlane::err(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    }
  }
  std::optional<std::string> last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto response = feed_get(endpoint, "application/json", env_.http);
    if (!response) {
      shell::log::error(kTarget, "failed to check for updates: " + response.error());
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Manifest>();
    if (response->status < 200 || response->status > 299) {
      shell::log::error(kTarget, fmt::format("update endpoint did not respond with a successful status code: {}",
                                             status_text(response->status)));
      continue;
    }
    auto manifest = parse_manifest(
        std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!manifest) {
      shell::log::error(kTarget, "failed to deserialize update response: " + manifest.error());
      last_error = manifest.error();
      continue;
    }
    return std::optional<Manifest>(std::move(*manifest));
  }
  if (last_error) return vorlane::err(*last_error);
  return vorlane::err(std::string("Could not fetch a valid release JSON from the remote"));
}

vorlane::Result<std::string> Updater::check() {
  auto manifest = fetch_manifest();
  if (!manifest) return vorlane::err(std::move(manifest).error());
  if (!manifest->has_value() || compare((*manifest)->version, current_) != std::strong_ordering::greater) {
    return std::string("null");
  }
  Manifest& m = **manifest;
  auto download = select_download(m, env_.targets);
  if (!download) return vorlane::err(std::move(download).error());

  Ordered answer;
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_rid_++;
  answer["rid"] = rid;
  answer["currentVersion"] = current_.to_string();
  answer["version"] = m.version.to_string();
  answer["date"] = m.pub_date ? Ordered(*m.pub_date) : Ordered(nullptr);
  answer["body"] = m.notes ? Ordered(*m.notes) : Ordered(nullptr);
  answer["rawJson"] = Ordered::parse(m.raw.dump());
  found_.emplace(rid, Found{std::move(m), std::move(*download)});
  return answer.dump();
}

vorlane::Result<void> Updater::download_and_install(std::uint64_t rid, const std::function<void(std::string)>& on_event) {
  Found found;
  {
    std::lock_guard lock(mutex_);
    auto it = found_.find(rid);
    if (it == found_.end()) return vorlane::err(std::string("resource id ") + std::to_string(rid) + " is invalid");
    found = it->second;
  }
  auto response = feed_get(
      found.download.url, "application/octet-stream", env_.http,
      [&](std::optional<std::uint64_t> length) {
        on_event(progress_message("Started", {{"contentLength", length ? Ordered(*length) : Ordered(nullptr)}}));
      },
      [&](std::size_t n) { on_event(progress_message("Progress", {{"chunkLength", n}})); });
  if (!response) return vorlane::err(std::move(response).error());
  if (response->status < 200 || response->status > 299) {
    return vorlane::err("Download request failed with status: " + status_text(response->status));
  }
  on_event(progress_message("Finished"));

  if (auto ok = verify_minisign(settings_.pubkey, found.download.signature, response->body); !ok) {
    return vorlane::err(std::move(ok).error());
  }
  if (auto ok = install_linux_binary(response->body, env_.executable); !ok) return vorlane::err(std::move(ok).error());
  {
    std::lock_guard lock(mutex_);
    found_.erase(rid);
  }
  if (env_.restart) env_.restart();
  return {};
}

}  // namespace shell::updater
