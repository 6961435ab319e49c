// The permission table resolved from ui/capabilities, and the check of page calls against it.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/startup/app_permissions.h"
#include "shell/acl/capability.h"
#include "shell/acl/permission_table.h"

namespace {

using shell::acl::AclDecision;
using shell::acl::check_call;
using shell::acl::PageOrigin;
using shell::acl::PermissionTable;

// Builds the table once, on first use, and every test shares it. A failed build throws, so the
// first test that asks for the table fails with the build's error text.
const PermissionTable& table() {
  static const PermissionTable t = [] {
    auto built = vorlane::build_permission_table();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return t;
}

// Keeps only the kind of the decision. The origin defaults to App, so only tests that pass Remote
// check pages from elsewhere.
AclDecision::Kind decide(std::string_view command, std::string_view window, PageOrigin origin = PageOrigin::App) {
  return check_call(table(), command, window, origin).kind;
}

constexpr auto kAllowed = AclDecision::Kind::Allowed;
constexpr auto kRefused = AclDecision::Kind::Refused;
constexpr auto kDispatch = AclDecision::Kind::Dispatch;

TEST(PermissionTable, GrantsTheCommandsOfEachGroup) {
  std::map<std::string, int> per_group;
  int main_only = 0;
  for (const auto& [name, grants] : table().granted) {
    // Takes the text between the 7-character "plugin:" prefix and the first '|'. For example,
    // "plugin:window|close" has its '|' at 13, so this gives substr(7, 6), which is "window".
    // Every granted name needs that prefix and a '|'.
    std::string group = name.substr(7, name.find('|') - 7);
    ++per_group[group];
    // A granted command that is refused in region-selector is granted to main alone. The next test
    // lists the six such commands: four from the updater and two from process.
    if (decide(name, "region-selector") == kRefused) ++main_only;
    // No granted command may be refused in main, so main holds every grant in the table.
    EXPECT_EQ(decide(name, "main"), kAllowed) << name;
  }
  // 102 is the sum of the group counts below: 7+4+5+22+8+1+11+4+26+2+5+1+2+4.
  EXPECT_EQ(table().granted.size(), 102u);
  EXPECT_EQ(main_only, 6);
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 7},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 11},
                                                   {"webview", 4},
                                                   {"window", 26},
                                                   {"opener", 2},
                                                   {"dialog", 5},
                                                   {"log", 1},
                                                   {"process", 2},
                                                   {"updater", 4}}));
  EXPECT_TRUE(table().refused.empty());
}

TEST(PermissionTable, UpdateAndProcessCommandsAreForMainOnly) {
  for (const char* command : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                              "plugin:updater|download_and_install", "plugin:process|exit", "plugin:process|restart"}) {
    EXPECT_EQ(decide(command, "main"), kAllowed) << command;
    // Calls check_call directly, not decide, so the refusal's error text can be checked as well as
    // its kind.
    auto refused = check_call(table(), command, "region-selector", PageOrigin::App);
    EXPECT_EQ(refused.kind, kRefused) << command;
    // The error text holds the command name exactly as it was asked for.
    EXPECT_EQ(refused.error, std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(PermissionTable, DialogAndLogHoldOneGrantPerCapability) {
  for (const char* command : {"plugin:dialog|ask", "plugin:dialog|message", "plugin:log|log"}) {
    // at() throws for a command that was never granted, so a missing entry fails the test instead
    // of reading an empty one.
    const auto& grants = table().granted.at(command);
    // A command granted by two capabilities keeps one grant per capability, in the order
    // app-windows then main-extras. Their window lists stay apart and are not merged.
    ASSERT_EQ(grants.size(), 2u) << command;
    EXPECT_EQ(grants[0].capability, "app-windows");
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main", "region-selector"}));
    EXPECT_EQ(grants[1].capability, "main-extras");
    EXPECT_EQ(grants[1].windows, (std::vector<std::string>{"main"}));
    // The app-windows grant by itself is enough to allow the command in region-selector.
    EXPECT_EQ(decide(command, "region-selector"), kAllowed);
  }
  // emit comes from one capability only, so it holds a single grant.
  EXPECT_EQ(table().granted.at("plugin:event|emit").size(), 1u);
}

TEST(PermissionTable, RefusesWhatNoCapabilityGrants) {
  // The list mixes several kinds of name. Some are ungranted commands of granted groups, some
  // belong to groups never granted, some are malformed names without a '|' or with nothing after
  // the prefix, and one is "emit" with a trailing space. Lookup is by the whole string.
  for (const char* command :
       {"plugin:window|close", "plugin:window|set_size", "plugin:window|hide", "plugin:webview|webview_close",
        "plugin:app|app_hide", "plugin:clipboard-manager|write_text", "plugin:clipboard-manager|read_text",
        "plugin:opener|open_path", "plugin:nothing|here", "plugin:updater", "plugin:", "plugin:event|emit "}) {
    // Each name is checked in both windows, so main gets nothing beyond what the capabilities
    // grant.
    for (const char* window : {"main", "region-selector"}) {
      auto d = check_call(table(), command, window, PageOrigin::App);
      EXPECT_EQ(d.kind, kRefused) << command << " in " << window;
      EXPECT_EQ(d.error, std::string("Command ") + command + " not allowed by ACL");
    }
  }
}

TEST(PermissionTable, LabelsMatchExactlyAndRemotePagesGetNothing) {
  // emit is allowed under the exact label, so the refusals below come from the label alone.
  EXPECT_EQ(decide("plugin:event|emit", "region-selector"), kAllowed);
  // Labels are compared exactly. Other case, an added suffix, an empty label and unknown names are
  // all refused.
  for (const char* window : {"Main", "main2", "settings", "", "region-selector-2"}) {
    EXPECT_EQ(decide("plugin:event|emit", window), kRefused) << window;
  }
  // A Remote page is refused even in main and for commands granted to its window, so the origin is
  // checked on top of the grant.
  EXPECT_EQ(decide("plugin:event|emit", "main", PageOrigin::Remote), kRefused);
  EXPECT_EQ(decide("plugin:dialog|ask", "region-selector", PageOrigin::Remote), kRefused);
}

TEST(PermissionTable, ApplicationCommandsGoToTheDispatcher) {
  // Not looked up at all: the dispatcher answers them, or says it does not know them.
  for (const char* command : {"cancel_region_select", "no_such_command", "Plugin:updater|check", "PLUGIN:log|log"}) {
    // Names without the exact lowercase "plugin:" prefix are dispatched, including mis-cased ones.
    // This holds in any window, even an unknown window with a Remote page.
    EXPECT_EQ(decide(command, "region-selector"), kDispatch) << command;
    EXPECT_EQ(decide(command, "elsewhere", PageOrigin::Remote), kDispatch) << command;
  }
}

TEST(PermissionTable, OpenerCommandsCarryTheUrlScope) {
  // An allowed opener call returns a pointer to the URL patterns of its capability's scope.
  auto d = check_call(table(), "plugin:opener|open_url", "region-selector", PageOrigin::App);
  ASSERT_EQ(d.kind, kAllowed);
  // Asserts first, so that a null scope is never dereferenced on the next line.
  ASSERT_NE(d.scope, nullptr);
  EXPECT_EQ(*d.scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // A command whose grant has no scope gets a null pointer, not an empty list.
  EXPECT_EQ(check_call(table(), "plugin:log|log", "main", PageOrigin::App).scope, nullptr);
}

TEST(PageOrigin, OnlyTheAppSchemeOnLocalhostIsOurs) {
  // Only the app scheme with the host exactly "localhost" counts as App; the path may be present
  // or absent.
  for (const char* uri : {"app://localhost/", "app://localhost", "app://localhost/selector"}) {
    EXPECT_EQ(shell::acl::page_origin_of(uri), PageOrigin::App) << uri;
  }
  // Longer hosts, other schemes and other hosts are all Remote. So are non-URL text, the empty
  // string and a userinfo form whose real host is "evil".
  for (const char* uri : {"app://localhost.evil/", "app://localhostx/", "https://localhost/", "app://other/",
                          "about:blank", "", "app://localhost@evil/"}) {
    EXPECT_EQ(shell::acl::page_origin_of(uri), PageOrigin::Remote) << uri;
  }
}

// Each of these JSON texts parses as a capability, but resolving it into a table fails. The error
// must contain the given part.
TEST(Capabilities, FaultsStopTheTableFromBeingBuilt) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  for (const Case& c : {
           // The cases are an unknown permission in a known group, an unknown group, a permission
           // with no group prefix, a malformed window pattern and an empty pattern.
           Case{R"({"identifier":"x","windows":["main"],"permissions":["log:allow-everything"]})",
                "unknown permission `log:allow-everything`"},
           Case{R"({"identifier":"x","windows":["main"],"permissions":["nope:default"]})", "unknown permission group"},
           Case{R"({"identifier":"x","windows":["main"],"permissions":["default"]})", "names no group"},
           Case{R"({"identifier":"x","windows":["[main"],"permissions":["log:default"]})", "invalid window pattern"},
           Case{R"({"identifier":"x","windows":[""],"permissions":["log:default"]})", "invalid window pattern"},
       }) {
    auto capability = shell::acl::parse_capability(c.json);
    ASSERT_TRUE(capability) << c.json;
    // Passes the single parsed capability as a span of one element.
    auto built = shell::acl::resolve_permission_table(std::span(&*capability, 1));
    ASSERT_FALSE(built) << c.json;
    // Only a substring is checked, so the rest of the message may hold more detail.
    EXPECT_NE(built.error().find(c.error_part), std::string::npos) << built.error();
  }
  // These fail at parse already. They are a misspelled "window" key, an empty identifier, windows
  // given as a string, a non-string permission, a JSON array, and truncated JSON.
  for (const char* json : {R"({"identifier":"x","window":["main"],"permissions":[]})",
                           R"({"identifier":"","windows":["main"],"permissions":[]})",
                           R"({"identifier":"x","windows":"main","permissions":[]})",
                           R"({"identifier":"x","windows":["main"],"permissions":[1]})", "[]", "{"}) {
    EXPECT_FALSE(shell::acl::parse_capability(json)) << json;
  }
}

TEST(Capabilities, DenyOverridesAGrant) {
  // The "m*" pattern matches every label that starts with m, as "mobile" below shows. "deny-exit"
  // removes exit from the process default set, while restart stays allowed.
  auto capability = shell::acl::parse_capability(
      R"({"identifier":"x","windows":["m*"],"permissions":["process:default","process:deny-exit"]})");
  ASSERT_TRUE(capability);
  auto built = shell::acl::resolve_permission_table(std::span(&*capability, 1));
  ASSERT_TRUE(built);
  EXPECT_EQ(check_call(*built, "plugin:process|restart", "main", PageOrigin::App).kind, kAllowed);
  EXPECT_EQ(check_call(*built, "plugin:process|restart", "mobile", PageOrigin::App).kind, kAllowed);
  EXPECT_EQ(check_call(*built, "plugin:process|exit", "main", PageOrigin::App).kind, kRefused);
}

}  // namespace
