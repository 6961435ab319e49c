// The process entry.
#include "app/startup/run.h"
#include "core/fs/descriptor_limit.h"
#include "shell/updater/handover.h"
#include "shell/updater/own_executable.h"

int main() {
  // Before anything opens a file.
  core::raise_descriptor_limit();
  // Started by an update: running is what the previous executable waits for.
  if (auto exe = shell::updater::own_executable()) shell::updater::remove_kept_copy(*exe);
  vorlane::run();
}
