#include "core/runtime/runtime.h"

#include "core/log/log.h"

namespace core {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_pool_(blocking_threads) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  boost::asio::post(io_, [this, t = std::move(task)]() mutable {
    boost::asio::co_spawn(io_, std::move(t), [](const std::exception_ptr& e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::error("shell::runtime", std::string("task ended with an exception: ") + ex.what());
      } catch (...) {
        log::error("shell::runtime", "task ended with an unknown exception");
      }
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
  blocking_pool_.stop();
  blocking_pool_.join();
}

}  // namespace core
