// What the shell supplies to command bodies besides their JSON arguments.
#pragma once

namespace shell {
class Runtime;
}

namespace vorlane {

class AppHandle;
class ManagedServerState;

struct CommandContext {
  AppHandle* app = nullptr;
  ManagedServerState* state = nullptr;
  shell::Runtime* runtime = nullptr;
};

}  // namespace vorlane
