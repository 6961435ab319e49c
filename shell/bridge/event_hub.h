// Events to every window: one FIFO from any thread to the main thread, then per window
// a queue until its page is ready.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "shell/windows/window.h"
#include "shell/windows/window_registry.h"

namespace shell::detail {

class EventHub {
 public:
  explicit EventHub(WindowRegistry& windows) : windows_(windows) {}

  // Any thread. The payload is JSON text.
  void emit(std::string name, std::string payload);
  // Main thread: the window's page has its bridge; queued events go out in order.
  void page_ready(Window& window);

 private:
  static gboolean drain_cb(gpointer data);
  void drain();
  void deliver(Window& window, const Event& event);

  WindowRegistry& windows_;
  std::mutex mutex_;
  std::deque<Event> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace shell::detail
