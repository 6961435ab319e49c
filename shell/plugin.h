// Plug-ins of the shell: each adds "plugin:<group>|<command>" handlers (and page scripts)
// when the application is built, in the order they were registered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/call/call.h"
#include "core/result.h"

namespace core {
class Runtime;
}
namespace vorlane {
class AppHandle;
}  // namespace vorlane

typedef struct _GtkWindow GtkWindow;  // NOLINT(bugprone-reserved-identifier): GTK's own tag name

namespace shell {

struct AppContext;

// Runs on the main thread; answers through the responder, now or later from any thread.
using PluginCommand = std::function<void(std::string_view window_label, const core::Payload& args,
                                         std::shared_ptr<core::Responder> responder)>;

class PluginRegistry {
 public:
  // full_name: "plugin:<group>|<command>". A second add of one name replaces the first.
  void add(std::string full_name, PluginCommand command);
  const PluginCommand* find(std::string_view full_name) const;

 private:
  std::map<std::string, PluginCommand, std::less<>> commands_;
};

// What a plug-in gets to set itself up.
struct PluginHost {
  PluginRegistry& commands;
  vorlane::AppHandle& app;
  core::Runtime& runtime;
  const AppContext& context;
  // Scripts injected at document start into every page, after the bridge's own.
  std::vector<std::string>& page_scripts;
  // Ends the event loop; the process then exits with this code.
  std::function<void(int code)> exit;
  // The GTK window of a label, or null. Main thread only.
  std::function<GtkWindow*(std::string_view label)> native_window;
};

struct Plugin {
  std::string name;
  // May be empty. An error stops the building of the application.
  std::function<core::Result<void>(PluginHost&)> setup;
};

}  // namespace shell
