// What a command body gets besides its JSON arguments: the shell's handle and runtime,
// which the application binds to its own state for every call.
#pragma once

namespace vorlane {

class AppHandle;
class Runtime;
class ManagedServerState;

struct CommandContext {
  AppHandle* app = nullptr;
  ManagedServerState* state = nullptr;
  Runtime* runtime = nullptr;
};

}  // namespace vorlane
