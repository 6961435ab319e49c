// The process entry.
#include "src/lib/descriptor_limit.h"
#include "src/lib/run.h"

int main() {
  // Before anything opens a file.
  vorlane::raise_descriptor_limit();
  vorlane::run();
}
