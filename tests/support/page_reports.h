// The reports a test page posts through its own command, in arrival order, with the handle
// of the application they came through. Shared by the screen scan test and its bench.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/call/call.h"
#include "shell/api/app_handle.h"

namespace test_support {

class PageReports {
 public:
  // Called with the reason when a page reports "failed" or a wait runs out; must not return.
  using Fail = void (*)(const std::string& why);

  // `patience`: how long a wait may take before it fails.
  PageReports(Fail fail, std::chrono::seconds patience) : fail_(fail), patience_(patience) {}

  // Queues the page's call as a report and answers it with null.
  void take(const core::Call& call, vorlane::AppHandle* app) {
    const nlohmann::json* args = call.payload.json();
    add(app, args ? *args : nlohmann::json());
    call.responder->resolve("null");
  }

  vorlane::AppHandle* app() {
    std::lock_guard lock(mutex_);
    return app_;
  }

  // The oldest report.
  nlohmann::json next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, patience_, [&] { return !items_.empty(); })) fail_("no report from the page");
    nlohmann::json r = std::move(items_.front());
    items_.pop_front();
    if (step_of(r) == "failed") fail_("the page reported: " + r.dump());
    return r;
  }

  // The first report of `step`, leaving the others queued.
  nlohmann::json wait_for(const std::string& step) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (step_of(*it) == "failed") fail_("a page reported: " + it->dump());
        if (step_of(*it) == step) {
          nlohmann::json r = std::move(*it);
          items_.erase(it);
          return r;
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) fail_("no report `" + step + "`");
    }
  }

  // Forgets queued reports of `step`.
  void drop(const std::string& step) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const nlohmann::json& r) { return step_of(r) == step; });
  }

 private:
  void add(vorlane::AppHandle* app, nlohmann::json report) {
    std::lock_guard lock(mutex_);
    app_ = app;
    items_.push_back(std::move(report));
    cv_.notify_all();
  }

  static std::string step_of(const nlohmann::json& r) { return r.value("step", ""); }

  Fail fail_;
  std::chrono::seconds patience_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> items_;
  vorlane::AppHandle* app_ = nullptr;
};

}  // namespace test_support
