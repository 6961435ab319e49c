// Reaching the GTK main thread from any thread: every GTK and WebKit call happens there.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace shell {

// Marks the calling thread as the main thread; the application builder does this.
void set_main_thread();
bool is_main_thread();

// Runs fn on the main thread: inline when called there, otherwise queued (in call order).
void on_main(std::function<void()> fn);

namespace detail {
// Always queues, even on the main thread: runs after everything posted before it.
void post_to_main(std::function<void()> fn);
void run_on_main_and_wait(const std::function<void()>& fn);
}  // namespace detail

// Runs fn on the main thread and waits for its result; inline when called there.
template <class F>
auto on_main_wait(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    detail::run_on_main_and_wait([&] { fn(); });
  } else {
    std::optional<R> result;
    detail::run_on_main_and_wait([&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

}  // namespace shell
