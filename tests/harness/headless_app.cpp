#include "tests/harness/headless_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/json/json_writer.h"

extern char** environ;

namespace harness {

core::Result<void> HeadlessApp::create_window(const vorlane::WindowOptions&) {
  return core::err("the harness has no windows");
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  const std::string head = core::JsonWriter().begin_object().key("event").string(event).key("payload").take();
  sink_({head, payload_json, "}"});
}

namespace {

core::Err<std::string> clipboard_failure(const std::string& cause) {
  return core::err("Unknown error while interacting with the clipboard: " + cause);
}

}  // namespace

// With a display, xclip owns the clipboard: it reads the text on stdin and keeps serving it
// after this process has ended. Its output goes to /dev/null so it never holds our stdout open.
core::Result<void> HeadlessApp::write_clipboard_text(const std::string& text) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return core::err("The selected clipboard is not supported with the current system configuration.");
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return clipboard_failure(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-selection"), const_cast<char*>("clipboard"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (spawned != 0) {
    close(pipe_fds[1]);
    return clipboard_failure(std::string("cannot start xclip: ") + std::strerror(spawned));
  }
  // An xclip that dies early must not take the harness with it.
  std::signal(SIGPIPE, SIG_IGN);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = write(pipe_fds[1], rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  close(pipe_fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !rest.empty()) {
    return clipboard_failure("xclip did not take the text");
  }
  return {};
}

}  // namespace harness
