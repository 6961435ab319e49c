// Start-up in its fixed order: builder, plug-ins, shared state bound into the call handler,
// the context built on an 8 MiB thread, build, event loop.
#include "app/startup/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/calls/command_table.h"
#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "app/startup/app_context.h"
#include "shell/app_builder.h"
#include "shell/bundle/embedded_bundle.h"
#include "shell/plugins/plugins.h"

namespace vorlane {

namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;
constexpr int kPanicExitCode = 101;

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  _exit(kPanicExitCode);
}

struct ContextThread {
  shell::bundle::BundleTables bundle;  // moved in by the starter
  std::optional<shell::AppContext> context;
  std::string failure;
};

void* context_thread_body(void* data) {
  auto* job = static_cast<ContextThread*>(data);
  pthread_setname_np(pthread_self(), "context-create");
  try {
#ifdef VORLANE_AUTOMATION_BUILD
    if (std::getenv("VORLANE_TEST_CONTEXT_PANIC") != nullptr) throw std::runtime_error("test panic requested");
#endif
    job->context.emplace(context_thread_main(job->bundle));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

// The context needs more stack than a thread's default, so it gets a thread of its own
// that is joined at once.
shell::AppContext create_context(shell::bundle::BundleTables bundle) {
  ContextThread job;
  job.bundle = bundle;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    panic(fmt::format("unable to create thread with 8MiB stack: Os {{ code: {}, message: \"{}\" }}", rc,
                      std::strerror(rc)));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    panic("the generated application context panicked during its creation: " + job.failure);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  shell::AppBuilder builder;
  for (shell::Plugin& plugin : shell::plugins::application_plugins()) builder.plugin(std::move(plugin));
  auto server_state = std::make_shared<ManagedServerState>();
#ifdef VORLANE_AUTOMATION_BUILD
  // The journeys play the portal on loopback inside a private network namespace.
  server_state->options().peer_policy = PeerPolicy(LoopbackPeers::allowed);
#endif
  // Built before any call, so that a command name registered twice ends the start.
  (void)command_table();
  builder.invoke_handler([state = std::move(server_state)](core::Call call, const shell::CallServices& shell) {
    return dispatch_command(std::move(call), CommandContext{&shell.app, state.get(), &shell.runtime});
  });
  shell::AppContext context = create_context(vorlane_page_bundle_tables());
  auto app = std::move(builder).build(std::move(context));
  if (!app) panic("error while running the application: " + app.error());
  app->run();
}

}  // namespace vorlane
