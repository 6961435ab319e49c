// Shared by the settings, statistics and copy tests: a private data folder and command
// calls through the real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "core/runtime/runtime.h"

namespace vorlane::testing_support {

struct Answer {
  bool ok = false;
  std::string json;
};

class PromiseResponder final : public core::Responder {
 public:
  std::promise<Answer> promise;
  void resolve(std::string v) override { promise.set_value({true, std::move(v)}); }
  void reject(std::string e) override { promise.set_value({false, std::move(e)}); }
};

inline core::Runtime& test_runtime() {
  static core::Runtime runtime(4, 8);
  return runtime;
}

// Starts the call; the future holds its answer.
inline std::future<Answer> start_call(const std::string& name, const std::string& args_json, AppHandle* app = nullptr) {
  static ManagedServerState state;
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->promise.get_future();
  CommandContext ctx{app, &state, &test_runtime()};
  core::Payload payload(nlohmann::json::parse(args_json));
  EXPECT_TRUE(dispatch_command(core::Call{name, std::move(payload), "main", responder}, ctx)) << name;
  return future;
}

inline Answer call(const std::string& name, const std::string& args_json = "{}", AppHandle* app = nullptr) {
  return start_call(name, args_json, app).get();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using Names = std::set<std::string>;

// The names in a folder.
inline Names entries(const std::filesystem::path& folder) {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// XDG_DATA_HOME points at a fresh folder that does not exist yet; app() is its org.tolmira.
class DataHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path app() const { return root_ / "share" / "org.tolmira"; }
  void make_app_folder() const { std::filesystem::create_directories(app()); }

  std::filesystem::path root_;
};

}  // namespace vorlane::testing_support
