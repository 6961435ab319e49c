// How each plug-in's commands reach the registry: argument reading and answers stay in the
// plug-in's own file; this file only binds them to names and to what the host offers.
#include <memory>

#include "shell/app_context.h"
#include "shell/plugins/app_plugin.h"
#include "shell/plugins/dialog_plugin.h"
#include "shell/plugins/event_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/process_plugin.h"
#include "shell/plugins/updater_plugin.h"

namespace shell::plugins {

namespace {

using core::CommandReply;
using core::Payload;
using core::Responder;
using Reply = std::shared_ptr<Responder>;

// Moves the reply into the responder.
void answer(CommandReply reply, const Reply& responder) { std::move(reply).send_to(*responder); }

}  // namespace

// scope points into the permissions table's group_scopes, and the command captures table alongside
// it. With no table, or no "opener" entry, scope stays null and open_url refuses every link. The
// page script is appended to the host's script list.
Plugin opener_plugin() {
  return {"opener", [](PluginHost& host) -> core::Result<void> {
            auto table = host.context.permissions;
            const std::vector<std::string>* scope = nullptr;
            if (table) {
              auto it = table->group_scopes.find("opener");
              if (it != table->group_scopes.end()) scope = &it->second;
            }
            host.commands.add("plugin:opener|open_url",
                              [table, scope](std::string_view, const Payload& args, const Reply& r) {
                                answer(open_url(args, scope, launch_default_handler), r);
                              });
            host.page_scripts.emplace_back(opener_page_script());
            return {};
          }};
}

// Each command captures its own copy of host.exit.
Plugin process_plugin() {
  return {"process", [](PluginHost& host) -> core::Result<void> {
            host.commands.add("plugin:process|exit",
                              [quit = host.exit](std::string_view, const Payload& args, const Reply& r) {
                                answer(process_exit(args, quit), r);
                              });
            host.commands.add("plugin:process|restart",
                              [quit = host.exit](std::string_view, const Payload&, const Reply& r) {
                                answer(process_restart(quit), r);
                              });
            return {};
          }};
}

// The add helper runs only during setup, so capturing host by reference is limited to these two
// calls. A read error is answered at once. Otherwise the responder shared_ptr is kept in the
// dialog's callback until the user answers: Ok dialogs answer null, and Yes/No dialogs answer true
// or false. find(label) can be null, and the dialog then has no parent.
Plugin dialog_plugin() {
  return {"dialog", [](PluginHost& host) -> core::Result<void> {
            auto add = [&](const char* command, DialogButtons buttons) {
              host.commands.add(std::string("plugin:dialog|") + command,
                                [command, buttons, find = host.native_window, title = host.context.product_name](
                                    std::string_view label, const Payload& args, const Reply& r) {
                                  auto request = read_dialog_request(args, command);
                                  if (!request) return answer(CommandReply::failure(request.error()), r);
                                  show_dialog(find(label), *request, title, buttons, [buttons, r](bool yes) {
                                    if (buttons == DialogButtons::Ok) return r->resolve("null");
                                    r->resolve(yes ? "true" : "false");
                                  });
                                });
            };
            add("ask", DialogButtons::YesNo);
            add("message", DialogButtons::Ok);
            return {};
          }};
}

// The identity is copied into each command, so later changes to the context do not reach the
// answers.
Plugin app_plugin() {
  return {"core:app", [](PluginHost& host) -> core::Result<void> {
            AppIdentity app{host.context.package.name, host.context.package.version, host.context.identifier};
            host.commands.add("plugin:app|version",
                              [app](std::string_view, const Payload&, const Reply& r) { answer(app_version(app), r); });
            host.commands.add("plugin:app|name",
                              [app](std::string_view, const Payload&, const Reply& r) { answer(app_name(app), r); });
            host.commands.add("plugin:app|identifier", [app](std::string_view, const Payload&, const Reply& r) {
              answer(app_identifier(app), r);
            });
            return {};
          }};
}

// The three commands share one EventPlugin, so listen's id counter is common to them. emit keeps a
// pointer to host.app, which must outlive the commands.
Plugin event_plugin() {
  return {"core:event", [](PluginHost& host) -> core::Result<void> {
            auto events = std::make_shared<EventPlugin>();
            host.commands.add("plugin:event|listen", [events](std::string_view, const Payload& args, const Reply& r) {
              answer(events->listen(args), r);
            });
            host.commands.add("plugin:event|unlisten", [events](std::string_view, const Payload& args, const Reply& r) {
              answer(events->unlisten(args), r);
            });
            host.commands.add("plugin:event|emit",
                              [events, app = &host.app](std::string_view, const Payload& args, const Reply& r) {
                                answer(events->emit(args, *app), r);
                              });
            return {};
          }};
}

// This order is the setup order, so log_plugin runs first and its init happens before the later
// plug-ins are set up. clipboard-manager has no setup, so it registers no command.
std::vector<Plugin> application_plugins() {
  std::vector<Plugin> plugins;
  plugins.push_back(log_plugin());
  plugins.push_back(opener_plugin());
  plugins.push_back({"clipboard-manager", nullptr});
  plugins.push_back(updater_plugin());
  plugins.push_back(process_plugin());
  plugins.push_back(dialog_plugin());
  plugins.push_back(app_plugin());
  plugins.push_back(event_plugin());
  return plugins;
}

}  // namespace shell::plugins
