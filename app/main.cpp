// The process entry.
#include "app/run.h"
#include "shell/updater/handover.h"
#include "shell/updater/own_executable.h"
#include "src/lib/descriptor_limit.h"

int main() {
  // Before anything opens a file.
  vorlane::raise_descriptor_limit();
  // Started by an update: running is what the previous executable waits for.
  if (auto exe = shell::updater::own_executable()) shell::updater::remove_kept_copy(*exe);
  vorlane::run();
}
