// The page bridge. Only pages of app://localhost in our own views are answered at all;
// exceptions end here as the call's failure text and never reach the GTK loop.
#include "shell/bridge/bridge.h"

#include <atomic>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"
#include "shell/api/app_handle.h"
#include "shell/bridge/bootstrap_script.h"
#include "shell/bridge_message.h"
#include "shell/main_thread.h"

namespace shell::detail {

namespace {

// Replies are nearly always ASCII (byte arrays are megabytes of digits): that is checked
// at memory speed before GLib's validator is asked.
bool is_valid_utf8(const std::string& text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return true;
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

struct MessageBinding {
  Bridge* bridge;
  Window* window;
};

// Answers one script message. The reply and its JS context are main-thread objects:
// answers and the final release hop there.
class ScriptReply final : public core::Responder {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

  ~ScriptReply() override {
    // Queued behind any answer still on its way to the main thread.
    detail::post_to_main([reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  void resolve(std::string value_json) override { answer(ok_envelope(std::move(value_json))); }
  void reject(std::string error_json) override { answer(error_envelope(error_json)); }

 private:
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    on_main([reply = reply_, js = js_, text = std::move(envelope)]() mutable {
      JSCValue* value = nullptr;
      if (is_valid_utf8(text)) {
        // The GBytes owns the text: no copy on our side of JSC's own.
        auto* owned = new std::string(std::move(text));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        value = jsc_value_new_string_from_bytes(js, bytes);
        g_bytes_unref(bytes);
      } else {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        value = jsc_value_new_string(js, valid);
        g_free(valid);
      }
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

std::string not_found(std::string_view name) { return core::json_string(fmt::format("Command {} not found", name)); }

#ifdef VORLANE_AUTOMATION_BUILD
// Test seam of the automation build: emits {"event","payload"} from a runtime worker.
constexpr std::string_view kAutomationEmit = "__automation_emit__";

void automation_emit(const core::Payload& payload, const CallServices& services, core::Responder& out) {
  const nlohmann::json* args = payload.json();
  if (args == nullptr || !args->is_object() || !args->value("event", nlohmann::json()).is_string() ||
      !args->value("payload", nlohmann::json()).is_string()) {
    out.reject(core::json_string("expected {event, payload} texts"));
    return;
  }
  boost::asio::post(services.runtime.io(),
                    [app = &services.app, event = (*args)["event"].get<std::string>(),
                     text = (*args)["payload"].get<std::string>()]() mutable { app->emit(event, std::move(text)); });
  out.resolve("null");
}
#endif

}  // namespace

Bridge::Bridge(const AppContext& context, const PluginRegistry& plugins, const std::vector<std::string>& page_scripts,
               CallHandler handler, CallServices services, EventHub& events)
    : context_(context),
      plugins_(plugins),
      page_scripts_(page_scripts),
      handler_(std::move(handler)),
      services_(services),
      events_(events) {}

void Bridge::attach(Window& window) {
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);
  };
  add_script(bootstrap_script());
  for (const std::string& source : page_scripts_) add_script(source);

  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "vorlane", nullptr);
  window.message_handler = g_signal_connect_data(
      window.content, "script-message-with-reply-received::vorlane", G_CALLBACK(on_message),
      new MessageBinding{this, &window}, [](gpointer data, GClosure*) { delete static_cast<MessageBinding*>(data); },
      GConnectFlags{});
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* binding = static_cast<MessageBinding*>(data);
  binding->bridge->handle(*binding->window, value, reply);
  return TRUE;
}

void Bridge::handle(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Anything but our own pages gets no answer at all.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (uri == nullptr || !is_app_origin(uri) || !jsc_value_is_string(value)) return;

  gchar* raw = jsc_value_to_string(value);
  auto message = parse_bridge_message(raw);
  g_free(raw);
  auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  if (!message) {
    responder->reject(core::json_string("invalid bridge message: " + message.error()));
    return;
  }
  if (message->cmd == kReadyCommand) {
    responder->resolve("null");
    events_.page_ready(window);
    return;
  }
  if (message->cmd == kMountedCommand) {
    responder->resolve("null");
    if (window.page_mounted) window.page_mounted();
    return;
  }
#ifdef VORLANE_AUTOMATION_BUILD
  if (message->cmd == kAutomationEmit) {
    automation_emit(message->payload, services_, *responder);
    return;
  }
#endif
  route(core::Call{std::move(message->cmd), std::move(message->payload), window.label, responder});
}

void Bridge::route(core::Call call) {
  const std::string name = call.name;
  const std::shared_ptr<core::Responder> responder = call.responder;
  try {
    if (name.starts_with("plugin:")) {
      if (context_.permits && !context_.permits(call.window_label, name)) {
        responder->reject(core::json_string(fmt::format("Command {} not allowed by ACL", name)));
        return;
      }
      if (const PluginCommand* command = plugins_.find(name)) {
        // Plug-ins read plain trees: byte arrays go back to arrays of numbers.
        if (auto* args = std::get_if<nlohmann::json>(&call.payload.data)) core::unpack_byte_arrays(*args);
        (*command)(call.window_label, call.payload, responder);
        return;
      }
    } else if (handler_ && handler_(std::move(call), services_)) {
      return;
    }
    responder->reject(not_found(name));
  } catch (const std::exception& e) {
    responder->reject(core::json_string(e.what()));
  } catch (...) {
    responder->reject(core::json_string(fmt::format("Command {} failed", name)));
  }
}

}  // namespace shell::detail
