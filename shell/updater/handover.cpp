// The kept copy and the wait for the new program: a pidfd reports its end and an inotify
// watch on the folder reports the copy's removal, so the wait sleeps in one poll().
#include "shell/updater/handover.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/file_descriptor.h"

// Passed to posix_spawn so the new program inherits this process's environment.
extern char** environ;

namespace shell::updater {

namespace {

using Clock = std::chrono::steady_clock;

core::Result<void> restart_failure(const std::string& why) { return core::err("Failed to restart: " + why); }

bool present(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status makes a dangling link still count as present. A path that cannot be examined
  // reports no existing file and counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

core::Result<pid_t> spawn(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // With no arguments, argv[0] becomes the executable path. Owned copies provide the mutable char*
  // buffers that argv needs, and they stay alive for the duration of the call.
  std::vector<std::string> owned = args.empty() ? std::vector<std::string>{executable.string()} : args;
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return core::err(std::string(std::strerror(rc)));
  }
  return pid;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The kept copy is gone (true), the child ended first (false with its status), or the
// bound ran out (false, status -1).
struct Outcome {
  bool started = false;
  int status = -1;
};

Outcome watch(pid_t pid, int pidfd, int inotify_fd, const std::filesystem::path& kept,
              std::chrono::milliseconds bound) {
  // The poll time-out is recomputed from this deadline on each pass, so EINTR and unrelated
  // inotify wake-ups never extend the bound.
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // Presence is tested before each wait, so a copy removed before the first poll is still seen.
    if (!present(kept)) return {true};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    std::array<pollfd, 2> fds{{{pidfd, POLLIN, 0}, {inotify_fd, POLLIN, 0}}};
    // EINTR falls through to another pass. Any other poll error ends the wait with status -1, as
    // if the bound had run out.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return {};
    // A readable pidfd means the child ended; waitpid reaps it. The copy may have been removed
    // just before the exit, so started is taken from presence again.
    if (fds[0].revents != 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      return {!present(kept), status};
    }
    if (fds[1].revents != 0) {
      // Events are only drained: the non-blocking read clears readiness so the next poll sleeps.
      // The presence test decides the outcome, which also covers events for other files in the
      // folder.
      alignas(inotify_event) char events[4096];
      [[maybe_unused]] const auto n = ::read(inotify_fd, events, sizeof events);
    }
  }
}

}  // namespace

std::filesystem::path kept_copy_of(const std::filesystem::path& executable) {
  // For /opt/app/run this gives /opt/app/.run.previous.
  return executable.parent_path() / ("." + executable.filename().string() + ".previous");
}

core::Result<void> restore_kept_copy(const std::filesystem::path& executable) {
  // rename replaces the executable in one step, and the kept name no longer exists afterwards.
  if (::rename(kept_copy_of(executable).c_str(), executable.c_str()) != 0) {
    return core::err(fmt::format("Failed to restore the previous executable: {}", std::strerror(errno)));
  }
  // The folder is synced so the restored name survives a crash.
  core::sync_folder(executable.parent_path());
  return {};
}

void remove_kept_copy(const std::filesystem::path& executable) {
  // The folder is synced only when a copy was actually removed; a missing copy is ignored.
  if (::unlink(kept_copy_of(executable).c_str()) == 0) core::sync_folder(executable.parent_path());
}

core::Result<void> start_and_wait(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                  std::chrono::milliseconds bound) {
  const auto kept = kept_copy_of(executable);
  // Watched before the start, so that a removal cannot slip past.
  const core::FileDescriptor inotify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // The watch also covers IN_MOVED_FROM, so renaming the copy away wakes the wait just as deleting
  // it does.
  if (!inotify_fd.valid() ||
      ::inotify_add_watch(inotify_fd.get(), executable.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    return restart_failure(fmt::format("cannot watch {}: {}", executable.parent_path().string(), std::strerror(errno)));
  }
  auto pid = spawn(executable, args);
  if (!pid) return restart_failure(pid.error());
  // When the pidfd cannot be opened, the child is killed and reaped so it is not left running
  // unwatched.
  const core::FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  if (!pidfd.valid()) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return restart_failure(fmt::format("cannot watch the new process: {}", std::strerror(errno)));
  }
  const Outcome outcome = watch(*pid, pidfd.get(), inotify_fd.get(), kept, bound);
  if (outcome.started) return {};
  // A status other than -1 means the child ended before removing the copy. A status of -1 means
  // the bound ran out, and the child is killed below.
  if (outcome.status != -1) {
    return restart_failure(fmt::format("the new version ended before it started ({})", exit_text(outcome.status)));
  }
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  // The bound is rounded down to whole seconds: 30'000 ms is reported as 30.
  return restart_failure(fmt::format("the new version did not start within {} s", bound.count() / 1000));
}

}  // namespace shell::updater
