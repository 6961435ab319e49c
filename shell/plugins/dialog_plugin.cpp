// Native message and question dialogs.
#include "shell/plugins/dialog_plugin.h"

#include "core/json/json_value.h"
#include "shell/plugins/optional_arg.h"

namespace shell::plugins {

namespace {

core::Result<DialogKind> read_kind(const nlohmann::json& value) {
  auto text = core::read_string(value);
  if (!text) return core::err(std::move(text).error());
  if (*text == "info") return DialogKind::Info;
  if (*text == "warning") return DialogKind::Warning;
  if (*text == "error") return DialogKind::Error;
  return core::err(core::invalid_value(value, "one of `info`, `warning`, `error`"));
}

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    default: return GTK_MESSAGE_INFO;
  }
}

struct Pending {
  std::function<void(bool)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto done = std::move(static_cast<Pending*>(data)->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees the Pending
  if (done) done(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

}  // namespace

core::Result<DialogRequest> read_dialog_request(const core::Payload& args, std::string_view command) {
  auto message = core::read_arg(args, command, "message", core::read_string);
  if (!message) return core::err(std::move(message).error());
  auto title = read_optional_arg(args, command, "title", core::read_string);
  if (!title) return core::err(std::move(title).error());
  auto kind = read_optional_arg(args, command, "kind", read_kind);
  if (!kind) return core::err(std::move(kind).error());
  return DialogRequest{std::move(*message), title->value_or(""), kind->value_or(DialogKind::Info)};
}

void show_dialog(GtkWindow* parent, const DialogRequest& request, const std::string& default_title,
                 DialogButtons buttons, std::function<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(request.kind), buttons == DialogButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
      request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.empty() ? default_title.c_str() : request.title.c_str());
  // GTK puts a dialog into its transient parent's window group: it is modal there only, and
  // the other windows (each in a group of its own) keep their input.
  // A dialog destroyed with its window frees its Pending without answering.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)}, free_pending,
                        GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace shell::plugins
