/*
 * Runs update checks and installs. check fetches a manifest and, when its version ranks above the
 * running one, records the chosen download under a fresh rid and returns a JSON description.
 * download_and_install takes that rid, downloads with progress events, verifies and installs on
 * the blocking pool, then restarts if a hook is set. mutex_ guards next_rid_ and found_, which
 * both coroutines use.
 */
#include "shell/updater/updater.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "platform/http/status_text.h"
#include "shell/updater/elf_kind.h"
#include "shell/updater/handover.h"
#include "shell/updater/install.h"
#include "shell/updater/minisign.h"

namespace shell::updater {

namespace {

constexpr std::string_view kTarget = "vorlane_shell::updater";

using Ordered = nlohmann::ordered_json;

// ordered_json keeps "event" before "data", e.g. {"event":"Progress","data":{"chunkLength":4096}};
// a null data, as for "Finished", leaves out the data key.
std::string progress_message(std::string_view event, Ordered data = nullptr) {
  Ordered m;
  m["event"] = event;
  if (!data.is_null()) m["data"] = std::move(data);
  return m.dump();
}

}  // namespace

Updater::Updater(UpdaterSettings settings, SemVer current, UpdaterEnvironment env)
    : settings_(std::move(settings)), current_(std::move(current)), env_(std::move(env)) {}

boost::asio::awaitable<core::Result<std::optional<Manifest>>> Updater::fetch_manifest(core::Runtime& runtime) {
  // Every endpoint is checked for https before any request, so one plain-http entry fails the
  // whole check.
  if (settings_.endpoints.empty()) co_return core::err(std::string("Updater does not have any endpoints set."));
  for (const auto& endpoint : settings_.endpoints) {
    if (!endpoint.starts_with("https://")) {
      co_return core::err(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    }
  }
  // Set only by transport and parse errors; an endpoint with a non-2xx status is logged and
  // skipped without setting it, so if only those occur the generic text is returned.
  std::optional<std::string> last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto pending = feed_get(runtime.io(), endpoint, "application/json", FeedTransfer::manifest, env_.http);
    auto response = co_await std::move(pending);
    if (!response) {
      core::log::error(kTarget, "failed to check for updates: " + response.error());
      last_error = response.error();
      continue;
    }
    // 204 means no update and ends the search without trying later endpoints.
    if (response->status == 204) co_return std::optional<Manifest>();
    if (response->status < 200 || response->status > 299) {
      core::log::error(kTarget, fmt::format("update endpoint did not respond with a successful status code: {}",
                                            platform::http::status_text(response->status)));
      continue;
    }
    auto manifest = parse_manifest(response->body);
    if (!manifest) {
      core::log::error(kTarget, "failed to deserialize update response: " + manifest.error());
      last_error = manifest.error();
      continue;
    }
    co_return std::optional<Manifest>(std::move(*manifest));
  }
  if (last_error) co_return core::err(*last_error);
  co_return core::err(std::string("Could not fetch a valid release JSON from the remote"));
}

boost::asio::awaitable<core::Result<std::string>> Updater::check(core::Runtime& runtime) {
  auto pending = fetch_manifest(runtime);
  auto manifest = co_await std::move(pending);
  if (!manifest) co_return core::err(std::move(manifest).error());
  // An equal version gives "null" too, as does a lower one such as a pre-release of the running
  // version.
  if (!manifest->has_value() || compare((*manifest)->version, current_) != std::strong_ordering::greater) {
    co_return std::string("null");
  }
  Manifest& m = **manifest;
  auto download = select_download(m, env_.targets);
  if (!download) co_return core::err(std::move(download).error());

  Ordered answer;
  // Held until the return, with no co_await after it. rids start at 1 and are never reused.
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_rid_++;
  answer["rid"] = rid;
  answer["currentVersion"] = current_.to_string();
  answer["version"] = m.version.to_string();
  answer["date"] = m.pub_date ? Ordered(*m.pub_date) : Ordered(nullptr);
  answer["body"] = m.notes ? Ordered(*m.notes) : Ordered(nullptr);
  // m lives in this coroutine's own fetch result, so its raw JSON can be moved out.
  answer["rawJson"] = std::move(m.raw);
  found_.emplace(rid, std::move(*download));
  co_return answer.dump();
}

boost::asio::awaitable<core::Result<void>> Updater::download_and_install(core::Runtime& runtime, std::uint64_t rid,
                                                                         std::function<void(std::string)> on_event) {
  // The entry is copied out so the lock is not held across the download's co_await. It stays in
  // found_ until an install succeeds, so a failed attempt can be retried with the same rid.
  std::optional<Download> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = found_.find(rid); it != found_.end()) found = it->second;
  }
  if (!found) co_return core::err(std::string("resource id ") + std::to_string(rid) + " is invalid");
  if (!env_.executable) co_return core::err(env_.executable.error());
  const std::filesystem::path executable = *env_.executable;
  // contentLength is null when the length is unknown.
  auto started = [&on_event](std::optional<std::uint64_t> length) {
    on_event(progress_message("Started", {{"contentLength", length ? Ordered(*length) : Ordered(nullptr)}}));
  };
  auto progress = [&on_event](std::size_t n) { on_event(progress_message("Progress", {{"chunkLength", n}})); };
  auto pending = feed_get(runtime.io(), found->url, "application/octet-stream", FeedTransfer::installer, env_.http,
                          started, progress);
  auto response = co_await std::move(pending);
  if (!response) co_return core::err(std::move(response).error());
  if (response->status < 200 || response->status > 299) {
    co_return core::err("Download request failed with status: " + platform::http::status_text(response->status));
  }
  on_event(progress_message("Finished"));

  // Runs on the blocking pool: the signature is checked before install_linux_binary is called, and
  // the ELF kind of the running file is read for it.
  auto verify_and_install = [&]() -> core::Result<void> {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                              response->body.size());
    if (auto ok = verify_minisign(settings_.pubkey, found->signature, bytes); !ok) return ok;
    auto here = read_elf_kind(std::filesystem::path("/proc/self/exe"));
    if (!here) return core::err(std::move(here).error());
    return install_linux_binary(bytes, executable, *here);
  };
  auto installed = co_await runtime.blocking(verify_and_install);
  if (!installed) co_return installed;
  {
    std::lock_guard lock(mutex_);
    found_.erase(rid);
  }
  // Without a restart hook, the installation alone counts as success.
  if (!env_.restart) co_return core::Result<void>{};
  // If the restart fails, the kept copy of the previous executable is restored. The result is the
  // restart error alone, or that error joined with the restore error by "; " when restoring also
  // fails.
  auto restart = [this, &executable]() -> core::Result<void> {
    auto restarted = env_.restart();
    if (restarted) return restarted;
    if (auto restored = restore_kept_copy(executable); !restored) {
      core::log::error(kTarget, restored.error());
      return core::err(restarted.error() + "; " + restored.error());
    }
    return restarted;
  };
  auto restarted = co_await runtime.blocking(restart);
  co_return restarted;
}

}  // namespace shell::updater
