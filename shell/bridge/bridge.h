// The page bridge: script messages in (main thread), routed to the plug-in registry or
// the application's command handler, envelopes back through the message's reply.
#pragma once

#include "shell/app_builder.h"
#include "shell/app_context.h"
#include "shell/bridge/event_hub.h"
#include "shell/plugin.h"
#include "shell/windows/window.h"

namespace shell::detail {

class Bridge {
 public:
  Bridge(const AppContext& context, const PluginRegistry& plugins, const std::vector<std::string>& page_scripts,
         CallHandler handler, CallServices services, EventHub& events);

  // Adds the bootstrap and plug-in scripts and the message handler to window.content.
  void attach(Window& window);

  // Routes one call; the responder gets exactly one answer.
  void route(core::Call call);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  void handle(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

  const AppContext& context_;
  const PluginRegistry& plugins_;
  const std::vector<std::string>& page_scripts_;
  CallHandler handler_;
  CallServices services_;
  EventHub& events_;
};

}  // namespace shell::detail
