// Event delivery: the payload travels as a function argument, never as script source.
#include "shell/bridge/event_hub.h"

#include "shell/bridge_message.h"

namespace shell::detail {

namespace {

// A page that never becomes ready must not collect events without bound.
constexpr std::size_t kMaxPendingEvents = 1000;

// The body is fixed text; event and payload reach it as named arguments from the vardict, so event
// data is never parsed as script.
constexpr const char* kDeliverBody = "window.__VORLANE__.deliver(event, payload);";

// g_variant_new_string requires valid UTF-8, so invalid sequences are replaced here before any
// event is queued.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

void delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // The finish call must run to release the async operation; its result value and any error are
  // freed unused.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Fire and forget: a page without listeners or mid-navigation is no failure.
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void EventHub::emit(std::string name, std::string payload) {
  // The payload is held in a shared_ptr, so every window's queue refers to one string instead of a
  // copy per window.
  Event event{valid_utf8(std::move(name)), std::make_shared<const std::string>(valid_utf8(std::move(payload)))};
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
  // Only one idle source is pending at a time; emits that arrive before it runs join the same
  // batch in order.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // `this` travels as the source's data, so the hub must outlive any drain still scheduled.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
}

gboolean EventHub::drain_cb(gpointer data) {
  static_cast<EventHub*>(data)->drain();
  // One-shot source: the next emit after a drain schedules a new one.
  return G_SOURCE_REMOVE;
}

void EventHub::drain() {
  std::deque<Event> batch;
  {
    std::lock_guard lock(mutex_);
    // The queue is swapped out under the lock and delivered without it, so other threads can keep
    // emitting during delivery. Because the flag is reset here, those emits schedule a new drain.
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (const Event& event : batch) {
    windows_.for_each([&](Window& window) { deliver(window, event); });
  }
}

void EventHub::page_ready(Window& window) {
  // The flag is set before the backlog is replayed, so deliver sends these events instead of
  // queuing them again.
  window.page_ready = true;
  std::deque<Event> pending;
  pending.swap(window.pending_events);
  for (const Event& event : pending) deliver(window, event);
}

void EventHub::deliver(Window& window, const Event& event) {
  if (!window.page_ready) {
    // At the cap the oldest event is dropped: the 1001st event pushes out the first.
    if (window.pending_events.size() == kMaxPendingEvents) window.pending_events.pop_front();
    window.pending_events.push_back(event);
    return;
  }
  const char* uri = webkit_web_view_get_uri(window.view);
  if (uri == nullptr || !is_app_origin(uri)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(event.payload->c_str()));
  // Length -1 means the body is NUL-terminated; the floating vardict from the builder is consumed
  // by this call.
  webkit_web_view_call_async_javascript_function(window.view, kDeliverBody, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, delivered, nullptr);
}

}  // namespace shell::detail
