// The async runtime: one io_context run by a few worker threads for tasks, servers, timers
// and HTTP transfers, and a separate pool for blocking work (file I/O, page parses) that
// tasks await.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

// The text of an exception that ended a task: "out of memory" for std::bad_alloc, what()
// for other standard exceptions.
std::string exception_text(const std::exception_ptr& e);

// Whose blocking work it is: the user's (commands, the update), or that of another device
// (page parses of phone links), which has threads of its own so that it never takes one
// that the user's commands need.
enum class BlockingShare { user, others };

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 8, unsigned others_blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a detached task. It is posted, never run inline in the caller. An exception
  // escaping the task is logged and swallowed.
  void spawn(boost::asio::awaitable<void> task);

  // Runs fn on the share's blocking threads; the awaiting task resumes on its own
  // executor. An exception fn throws reaches the awaiting task. The result travels in an
  // optional, so results without a default constructor work too.
  //
  // Rule: fn is a named callable, called in place; it lives in the awaiting task until the
  // await ends (`auto body = [..] {..}; co_await runtime.blocking(body);`). A temporary
  // does not compile. GCC 12 destroys a temporary written inside a co_await expression
  // twice (the captures of a lambda, a brace-built aggregate, the awaitable of a call
  // taking arguments by value), so whatever it owns is freed twice. Name such a value
  // first and await it by name.
  // GCC 12 also reports -Wmismatched-new-delete, falsely (GCC bug 109224), on the coroutine
  // frame that co_spawn allocates with the frame's own operator new once inlined;
  // app/CMakeLists.txt turns the warning off in the sources where it fires.
  template <class F>
  auto blocking(F&& fn, BlockingShare share = BlockingShare::user) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    static_assert(std::is_lvalue_reference_v<F>,
                  "Runtime::blocking takes a named callable: see the rule above it in core/runtime/runtime.h");
    using R = std::invoke_result_t<F&>;
    auto& pool = share == BlockingShare::others ? others_pool_ : blocking_pool_;
    if constexpr (std::is_void_v<R>) {
      auto task = [&fn]() -> boost::asio::awaitable<void> {
        fn();
        co_return;
      };
      co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
    } else {
      auto task = [&fn]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>(fn()); };
      auto result = co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
      co_return std::move(*result);
    }
  }

  // Ends the workers after the queued handlers that are ready; used by tests and the harness.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_pool_;
  boost::asio::thread_pool others_pool_;
  std::vector<std::thread> workers_;
};

}  // namespace core
