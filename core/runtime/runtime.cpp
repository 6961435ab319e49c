/*
 * Runs coroutine tasks on one io_context driven by worker threads, with two separate thread pools
 * for blocking work. The constructor starts the workers, which the work guard keeps running while
 * nothing is queued. spawn posts each task onto the context. stop releases the guard, stops the
 * context, joins the workers and then stops and joins both pools; the destructor calls it too.
 */
#include "core/runtime/runtime.h"

#include <new>

#include "core/log/log.h"

namespace core {

// Rethrowing recovers the exception's type. std::bad_alloc derives from std::exception, so its
// handler must come first or its what() text would be returned instead.
std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads, unsigned others_blocking_threads)
    : work_(boost::asio::make_work_guard(io_)),
      blocking_pool_(blocking_threads),
      others_pool_(others_blocking_threads) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    // Each io_.run() returns only when the context is stopped, because the work guard keeps it
    // from running out of work.
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  // Posting makes co_spawn happen on a worker thread, never inline in the caller.
  boost::asio::post(io_, [this, t = std::move(task)]() mutable {
    boost::asio::co_spawn(io_, std::move(t), [](const std::exception_ptr& e) {
      if (e) log::error("shell::runtime", "task ended with an exception: " + exception_text(e));
    });
  });
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  for (auto* pool : {&blocking_pool_, &others_pool_}) {
    pool->stop();
    pool->join();
  }
}

}  // namespace core
