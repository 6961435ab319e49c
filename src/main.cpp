// The process entry.
#include "src/lib/run.h"

int main() { vorlane::run(); }
