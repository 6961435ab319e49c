// The opener hands the link to the default handler as one argument: a fake handler
// registered through XDG files records the arguments it was started with.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/plugins/opener_plugin.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

TEST(OpenerLaunch, TheLinkArrivesAsOneArgumentAndNoShellRunsIt) {
  // A private home per process; every file the test writes lives under it and is removed at the
  // end.
  const fs::path home = fs::temp_directory_path() / ("vorlane_opener_" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data/applications");
  fs::create_directories(home / "config");
  const fs::path record = home / "args.txt";
  const fs::path pwned = home / "pwned";

  const fs::path handler = home / "handler.sh";
  // The fake handler writes its argument count, then each argument in brackets, to a temporary
  // file and renames it into place. The wait loop therefore never reads a half-written record.
  std::ofstream(handler) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > '"
                         << record.string() << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string()
                         << "'\n";
  // owner_all gives the owner read, write and execute, so the launcher can run the script.
  fs::permissions(handler, fs::perms::owner_all);
  // A desktop entry that passes the link as %u and declares itself an https handler; mimeapps.list
  // then makes it the default.
  std::ofstream(home / "data/applications/vorlane-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=vorlane-test-browser.desktop\n";

  // User data and config lookups point into the private tree, and the system-wide lists point at a
  // path that does not exist. Only the fake handler can be found.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (home / "none").c_str(), 1);

  // The link carries a percent escape, an ampersand, both $() and backtick command substitution
  // that would create the marker file, and both kinds of quote. If it is passed intact as one
  // argument, none of this runs.
  const std::string link =
      "https://example.com/a%20b?x=1&y=$(touch " + pwned.string() + ");`touch " + pwned.string() + "`'\"";
  auto launched = shell::plugins::launch_default_handler(link);
  ASSERT_TRUE(launched) << launched.error();

  // The handler runs on its own; wait for its record (generously), not for a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(record));
  // "1" for a single argument, then the link exactly as sent between brackets.
  EXPECT_EQ(read_file(record), "1\n[" + link + "]\n");
  // The marker file exists only if some shell had run the substitutions.
  EXPECT_FALSE(fs::exists(pwned));
  fs::remove_all(home);
}

}  // namespace
