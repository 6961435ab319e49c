// plugin:dialog|ask and |message as native GTK dialogs, modal to the calling window alone
// (they join its window group) and answered when the user closes them (the main loop keeps
// running meanwhile).
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "core/call/call.h"
#include "core/result.h"

namespace shell::plugins {

enum class DialogKind { Info, Warning, Error };
enum class DialogButtons { Ok, YesNo };

struct DialogRequest {
  std::string message;
  std::string title;  // empty: the application's name
  DialogKind kind = DialogKind::Info;
};

// Arguments `message`, optional `title` and `kind` ("info", "warning", "error").
core::Result<DialogRequest> read_dialog_request(const core::Payload& args, std::string_view command);

// Shows the dialog; `done` receives true for Yes/OK and false for No or a closed dialog.
// Main thread only.
void show_dialog(GtkWindow* parent, const DialogRequest& request, const std::string& default_title,
                 DialogButtons buttons, std::function<void(bool)> done);

}  // namespace shell::plugins
