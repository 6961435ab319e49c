// The tests' stand-in for the shell: windows by label, recorded events and clipboard writes,
// each test setting only what it looks at. Every method may be called from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/app_handle.h"

namespace test_support {

struct Event {
  std::string name, payload;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

class FakeApp final : public vorlane::AppHandle {
 public:
  // One line per window call and event ("create x", "close x", "emit e payload"), in call
  // order, for tests that interleave these with calls on other fakes.
  using Journal = std::vector<std::string>;

  FakeApp() = default;
  explicit FakeApp(Journal& journal) : journal_(&journal) {}

  // Set before use, read once the calls are done.
  std::set<std::string, std::less<>> windows;     // open windows by label
  std::optional<std::string> create_error;        // set: create_window fails with it
  std::optional<vorlane::WindowOptions> created;  // the last window created
  std::optional<std::string> clipboard_refusal;   // set: clipboard writes fail with it
  std::vector<std::string> clipboard;             // the texts written, oldest first
  bool composited = true;

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.contains(label);
  }
  void close_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    note("close " + std::string(label));
    windows.erase(std::string(label));
  }
  void hide_window(std::string_view label) override { note_locked("hide " + std::string(label)); }
  void wait_until_off_screen(std::string_view label) override { note_locked("off screen " + std::string(label)); }
  void show_window(std::string_view label) override { note_locked("show " + std::string(label)); }
  void focus_window(std::string_view label) override { note_locked("focus " + std::string(label)); }
  core::Result<void> create_window(const vorlane::WindowOptions& options) override {
    std::lock_guard lock(mutex_);
    note("create " + options.label);
    if (create_error) return core::err(*create_error);
    created = options;
    windows.insert(options.label);
    return {};
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    note("emit " + std::string(event) + " " + payload);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }
  core::Result<void> write_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (clipboard_refusal) return core::err(*clipboard_refusal);
    clipboard.push_back(text);
    return {};
  }
  bool screen_is_composited() override {
    std::lock_guard lock(mutex_);
    return composited;
  }

  // The events emitted so far, oldest first; those of one name.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(std::move(e));
    return out;
  }
  // Waits until `count` events have been emitted in all, or `name` `count` times; false
  // when the patience ran out first (a stuck test fails instead of hanging).
  bool wait_for_total(std::size_t count) {
    return wait([&] { return events_.size() >= count; });
  }
  bool wait_for(std::string_view name, std::size_t count = 1) {
    return wait([&] {
      return std::size_t(std::count_if(events_.begin(), events_.end(),
                                       [&](const Event& e) { return e.name == name; })) >= count;
    });
  }

  // Far above what any wait takes, also on a busy machine: it only stops a hung test.
  static constexpr std::chrono::seconds kPatience{60};

 private:
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  void note(std::string line) {
    if (journal_ != nullptr) journal_->push_back(std::move(line));
  }
  void note_locked(std::string line) {
    std::lock_guard lock(mutex_);
    note(std::move(line));
  }

  Journal* journal_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace test_support
