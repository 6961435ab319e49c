// Main-thread marshalling over the default GLib main context.
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace shell {

namespace {

std::atomic<std::thread::id>& main_thread_id() {
  static std::atomic<std::thread::id> id{};
  return id;
}

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { main_thread_id().store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id().load() == std::this_thread::get_id(); }

void on_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  detail::post_to_main(std::move(fn));
}

namespace detail {

void post_to_main(std::function<void()> fn) {
  // An explicit idle source, never g_main_context_invoke: that would run fn on this
  // thread whenever the loop is not running yet.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

void run_on_main_and_wait(const std::function<void()>& fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  on_main([&] {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

}  // namespace shell
