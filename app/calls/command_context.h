// What a command body gets besides its JSON arguments: the shell's handle and runtime,
// which the application binds to its own state for every call.
#pragma once

namespace core {
class Runtime;
}

namespace vorlane {

class AppHandle;
class ManagedServerState;

struct CommandContext {
  AppHandle* app = nullptr;
  ManagedServerState* state = nullptr;
  core::Runtime* runtime = nullptr;
};

}  // namespace vorlane
