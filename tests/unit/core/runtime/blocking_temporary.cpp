// Must not compile: a callable written inside the co_await, the form that GCC 12 frees
// twice. The build runs this file through the compiler and expects the rule's message.
#include "core/runtime/runtime.h"

boost::asio::awaitable<int> answer(core::Runtime& runtime) {
  co_return co_await runtime.blocking([] { return 42; });
}
