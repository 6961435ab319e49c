// The process entry.
#include "app/run.h"
#include "src/lib/descriptor_limit.h"

int main() {
  // Before anything opens a file.
  vorlane::raise_descriptor_limit();
  vorlane::run();
}
