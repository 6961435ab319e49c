// Two real windows, "main" and "region-selector", on the real page bundle, permission table
// and plug-ins. A probe script in every page calls shell commands and reports the answers;
// then the overlay emits an event and both windows must receive it (not region-selected: the
// real scan page in main would answer that with a capture that closes the overlay). Passing closes
// both windows, and the process must end with the loop (exit status 0).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "app/startup/app_context.h"
#include "shell/app_builder.h"
#include "shell/bundle/embedded_bundle.h"
#include "shell/plugins/plugins.h"
#include "tests/support/read_file.h"

namespace {

// Runs as a page script in both windows. Each probe's promise is settled into {ok, value} or {ok,
// error} and reported through config_test_report, which the invoke handler passes to
// Probe::on_report. The listener for config-test-ping is registered and awaited before the "calls"
// report is sent. So when Probe emits config-test-go after both reports, each window is already
// listening for the ping that the overlay then emits.
constexpr const char* kProbe = R"JS((() => {
  const b = window.__VORLANE__;
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const report = (stage, data) => b.invoke('config_test_report', { stage, data });
  const overlay = location.pathname === '/selector';
  const probes = [
    ['plugin:app|version', {}],
    ['plugin:log|log', { level: 3, message: 'probe' }],
    ['plugin:window|close', {}],
    ['plugin:clipboard-manager|write_text', { text: 'x' }],
    ['plugin:opener|open_path', { path: '/' }],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }],
    ['Plugin:updater|check', {}],
    ['no_such_command', {}],
  ];
  // Only the overlay may try these: in main they are allowed and would run.
  if (overlay) {
    for (const c of ['updater|check', 'updater|download', 'updater|install', 'updater|download_and_install',
                     'process|exit', 'process|restart']) {
      probes.push(['plugin:' + c, { code: 9 }]);
    }
  }
  // Clicks the opener's page script must hand over, and clicks it must leave alone; the
  // hand-overs are recorded here instead of reaching the system's handler.
  const opened = [];
  const clickLinks = () => {
    const realInvoke = b.invoke;
    b.invoke = (cmd, args) => (cmd === 'plugin:opener|open_url' ? (opened.push(args.url), Promise.resolve(null))
                                                                 : realInvoke(cmd, args));
    const click = (href, target, init) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.addEventListener('click', (e) => { if (init.keep) return; e.preventDefault(); });
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
      a.remove();
    };
    click('https://example.com/blank', '_blank', { keep: true });
    click('http://example.com/ctrl', '', { keep: true, ctrlKey: true });
    click('mailto:someone@example.com', '', { keep: true, shiftKey: true });
    click('tel:+260971234567', '_blank', { keep: true });
    click('file:///etc/passwd', '_blank', { keep: true });
    click('https://example.com/meta', '_blank', { keep: true, metaKey: true });
    click('https://example.com/alt', '_blank', { keep: true, altKey: true });
    click('https://example.com/middle', '_blank', { keep: true, button: 1 });
    click('https://example.com/handled', '_blank', {});
    b.invoke = realInvoke;
    return opened;
  };
  addEventListener('load', async () => {
    const calls = {};
    for (const [cmd, args] of probes) calls[cmd] = await settle(b.invoke(cmd, args));
    calls.opened = overlay ? [] : clickLinks();
    const page = await (await fetch('/')).text();
    b.on('config-test-ping', ({ payload }) => report('received', payload));
    b.on('config-test-go', () => {
      if (overlay) b.invoke('plugin:event|emit', { event: 'config-test-ping', payload: { x: 1, y: 2, width: 30, height: 40 } });
    });
    await b.invoke('plugin:event|listen', { event: 'config-test-ping', target: { kind: 'Any' }, handler: 1 });
    report('calls', { calls, page, path: location.pathname });
  });
})();)JS";

using nlohmann::json;

using test_support::read_file;

// _exit ends the process without running the event loop or destructors, so stdio is flushed first
// or the FAIL line could be lost.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  std::fflush(nullptr);
  _exit(1);
}

// Each passing check prints one "ok:" line, and the first failing one ends the run.
void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
  std::printf("ok: %s\n", what.c_str());
}

// Matches the {ok: false, error} object that the probe's settle builds from a rejected invoke.
json rejected(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Expectations shared by both windows. ACL refusals, an open_url refused for a file URL, and
// "Command ... not found" for an unknown name or a differently cased "Plugin:" prefix. The
// region-selector window also has its own updater and process refusals.
void check_calls(const std::string& label, const json& data) {
  const json& calls = data.at("calls");
  auto is = [&](const char* cmd, const json& want) {
    expect(calls.at(cmd) == want, label + ": " + cmd + " -> " + calls.at(cmd).dump());
  };
  is("plugin:app|version", {{"ok", true}, {"value", "0.2.1"}});
  is("plugin:log|log", {{"ok", true}, {"value", nullptr}});
  for (const char* refused :
       {"plugin:window|close", "plugin:clipboard-manager|write_text", "plugin:opener|open_path"}) {
    is(refused, rejected(std::string("Command ") + refused + " not allowed by ACL"));
  }
  is("plugin:opener|open_url", rejected("Not allowed to open url file:///etc/passwd"));
  is("Plugin:updater|check", rejected("Command Plugin:updater|check not found"));
  is("no_such_command", rejected("Command no_such_command not found"));
  // Only the overlay sent these probes, because in main they are allowed and would really run.
  if (label == "region-selector") {
    for (const char* c : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                          "plugin:updater|download_and_install", "plugin:process|exit", "plugin:process|restart"}) {
      is(c, rejected(std::string("Command ") + c + " not allowed by ACL"));
    }
  }
  // Of the nine clicks in main, only the first four are expected to reach open_url. These are the
  // _blank https link, the ctrl-click, the shift-click on mailto and the _blank tel link. The file
  // link, the meta, alt and middle-button clicks and the one the page itself prevents are not. The
  // overlay never clicks, so its list is empty.
  const json opened = label == "main" ? json{"https://example.com/blank", "http://example.com/ctrl",
                                             "mailto:someone@example.com", "tel:+260971234567"}
                                      : json::array();
  expect(calls.at("opened") == opened, label + ": links handed to the opener " + calls.at("opened").dump());
  const std::string built = read_file(std::filesystem::path(VORLANE_SOURCE_DIR) / "ui/build/index.html");
  // The empty check keeps an empty read of index.html from passing against an empty page.
  expect(!built.empty() && data.at("page") == built, label + ": the start page is the page build's index.html");
  expect(data.at("path") == (label == "main" ? "/" : "/selector"), label + ": page path " + data.at("path").dump());
}

// Shared through a shared_ptr by the probe plug-in, which sets app during setup, and by the invoke
// handler, which feeds it reports. The sets are keyed by window label, so a second report from the
// same window counts once.
struct Probe {
  vorlane::AppHandle* app = nullptr;
  std::set<std::string> reported;
  std::set<std::string> received;

  void on_report(const std::string& label, const json& args) {
    const std::string stage = args.at("stage");
    if (stage == "calls") {
      check_calls(label, args.at("data"));
      reported.insert(label);
      // Both windows have reported, and each registered its ping listener before reporting, so the
      // go event cannot be missed.
      if (reported.size() == 2) app->emit("config-test-go", "null");
    } else if (stage == "received") {
      expect(args.at("data") == json{{"x", 1}, {"y", 2}, {"width", 30}, {"height", 40}},
             label + ": received the overlay's event");
      received.insert(label);
      // Closing both windows once both have the ping is the pass condition that lets run() return.
      if (received.size() == 2) {
        app->close_window("region-selector");
        app->close_window("main");
      }
    }
  }
};

// Points HOME and the XDG folders into a fresh temporary directory so the run keeps its state
// apart from the user's. Only the variables are set here; the subfolders are not created.
void private_folders() {
  char root[] = "/tmp/vorlane_config_windows_XXXXXX";
  if (mkdtemp(root) == nullptr) fail("mkdtemp");
  for (const char* var : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    setenv(var, (std::string(root) + "/" + var).c_str(), 1);
  }
}

}  // namespace

int main() {
  private_folders();
  alarm(120);  // a hung run fails instead of blocking the suite

  shell::AppContext context = vorlane::build_app_context(vorlane_page_bundle_tables());
  // Nothing may leave the machine, whatever the update plug-in does with its settings.
  context.plugin_settings["updater"]["endpoints"] = json::array({"https://127.0.0.1:9/updates/latest.json"});
  // A second window that opens the selector page, added next to the main window the context
  // already has.
  vorlane::WindowOptions overlay;
  overlay.label = "region-selector";
  overlay.url = "/selector";
  overlay.title = "overlay";
  overlay.width = 400;
  overlay.height = 300;
  context.windows.push_back({overlay, true});

  auto probe = std::make_shared<Probe>();
  shell::AppBuilder builder;
  for (shell::Plugin& plugin : shell::plugins::application_plugins()) builder.plugin(std::move(plugin));
  // Captures the app handle that Probe uses to emit and close windows, and adds kProbe to every
  // page.
  builder.plugin({"config-probe", [probe](shell::PluginHost& host) -> core::Result<void> {
                    probe->app = &host.app;
                    host.page_scripts.emplace_back(kProbe);
                    return {};
                  }});
  // Every call except config_test_report goes to the real dispatcher with one server state kept
  // across calls. A report is resolved with null so that the page's awaited invoke finishes.
  builder.invoke_handler([probe, state = std::make_shared<vorlane::ManagedServerState>()](
                             core::Call call, const shell::CallServices& shell) {
    const vorlane::CommandContext ctx{&shell.app, state.get(), &shell.runtime};
    if (call.name != "config_test_report") return vorlane::dispatch_command(std::move(call), ctx);
    probe->on_report(call.window_label, *call.payload.json());
    call.responder->resolve("null");
    return true;
  });
  // A failed build is reported through fail, which ends the run with status 1.
  auto app = std::move(builder).build(std::move(context));
  if (!app) fail(app.error());
  // Blocks until the loop ends, which happens after Probe closes both windows.
  app->run();
}
