// The application context: identity, the window `main` and the pages, built once at
// start on a thread of its own.
#pragma once

#include "shell/app_context.h"

namespace vorlane {

shell::AppContext build_app_context();

// The body of the context thread: builds the context and hands it back.
shell::AppContext context_thread_main();

}  // namespace vorlane
