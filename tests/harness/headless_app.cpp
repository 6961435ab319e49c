#include "tests/harness/headless_app.h"

#include "src/lib/json_writer.h"

namespace harness {

vorlane::Result<void> HeadlessApp::create_window(const vorlane::WindowOptions&) {
  return vorlane::err("the harness has no windows");
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  vorlane::JsonWriter w;
  w.begin_object().key("event").string(event).key("payload").raw(payload_json).end_object();
  sink_(w.take());
}

vorlane::Result<void> HeadlessApp::write_clipboard_text(const std::string&) {
  return vorlane::err("no clipboard in the harness");
}

}  // namespace harness
