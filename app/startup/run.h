// Start-up: configures the shell for this application and hands it the main thread.
#pragma once

namespace vorlane {

// Does not return: the process ends when the last window is gone.
[[noreturn]] void run();

}  // namespace vorlane
