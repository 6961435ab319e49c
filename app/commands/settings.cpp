// load_settings, save_settings, get_default_settings and keep_damaged_settings.
#include "app/commands/settings.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "app/calls/command_table.h"
#include "app/records/settings_defaults.h"
#include "core/call/args.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"
#include "platform/folders/folders.h"

namespace vorlane {

namespace {

// The name is relative to app_data_dir(), and the same name is the base of the lock file and of
// every damaged copy.
constexpr const char* kSettingsFile = "settings.json";
// The cause is appended to this prefix by settings_error, giving for example "Failed to write
// settings: " followed by the cause's text.
constexpr std::string_view kWriteStep = "Failed to write settings: ";
constexpr std::string_view kKeepStep = "Failed to keep damaged settings: ";

// Saves and moves take turns, so the file always ends as one whole save left it; the mutex
// keeps this process's writers from waiting on the lock file for each other.
std::mutex& settings_writers() {
  // A function-local static is initialised once even when several threads reach it first, and
  // save_settings and keep_damaged_settings lock this same mutex.
  static std::mutex writers;
  return writers;
}

core::Err<AppError> settings_error(std::string_view step, const std::string& cause) {
  return core::Err<AppError>{AppError::Settings(std::string(step) + cause)};
}

// The blocking pool runs the whole body: its file steps would otherwise stall a worker.
boost::asio::awaitable<core::CommandReply> load_settings_command(core::Payload, CommandContext ctx) {
  auto body = [] {
    auto settings = load_settings();
    if (!settings) return core::CommandReply::error(settings.error());
    return core::CommandReply::value(settings_to_json(*settings));
  };
  co_return co_await ctx.runtime->blocking(body);
}

boost::asio::awaitable<core::CommandReply> save_settings_command(core::Payload payload, CommandContext ctx) {
  auto settings = core::read_arg(payload, "save_settings", "settings", read_settings_arg);
  if (!settings) co_return core::CommandReply::failure(settings.error());
  // Capturing by reference works because settings lives in this coroutine's frame, which stays
  // suspended until the blocking pool has run the body.
  auto body = [&settings] {
    auto saved = save_settings(*settings);
    if (!saved) return core::CommandReply::error(saved.error());
    return core::CommandReply::null();
  };
  co_return co_await ctx.runtime->blocking(body);
}

boost::asio::awaitable<core::CommandReply> keep_damaged_settings_command(core::Payload, CommandContext ctx) {
  auto body = [] {
    // The clock is read on the pool thread when the body runs. The reply is null when there was no
    // settings.json, and otherwise the kept path as a JSON string.
    auto kept = keep_damaged_settings(std::chrono::system_clock::now());
    if (!kept) return core::CommandReply::error(kept.error());
    if (!*kept) return core::CommandReply::null();
    return core::CommandReply::value(core::json_string((*kept)->string()));
  };
  co_return co_await ctx.runtime->blocking(body);
}

// "20261217T055400Z"
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  // to_time_t drops sub-second parts, so two calls within one second give the same stamp;
  // keep_damaged_settings handles that by numbering its names.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // The 16 characters of the stamp fit in the buffer. strftime returns 0 when they would not fit,
  // and the result would then be empty.
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, n);
}

// This command reads no file, so it is answered inline without the blocking pool.
core::CommandReply get_default_settings_command(const core::Payload&, const CommandContext&) {
  return core::CommandReply::value(settings_to_json(default_settings()));
}

}  // namespace

core::Result<std::filesystem::path, AppError> app_data_dir() {
  auto home = platform::folders::data_home();
  if (!home) return settings_error("Failed to get app data dir: ", home.error());
  return *home / "org.tolmira";
}

core::Result<std::optional<std::string>, AppError> read_app_data_file(std::string_view name,
                                                                      std::string_view read_step) {
  auto folder = app_data_dir();
  if (!folder) return core::Err<AppError>{folder.error()};
  const auto path = *folder / name;
  // Querying first separates a missing file, which is answered with an empty optional, from one
  // that exists but cannot be read, which is an error.
  auto presence = query_file(path);
  if (!presence) return settings_error(read_step, presence.error());
  if (*presence == FilePresence::Missing) return std::optional<std::string>();
  auto text = read_utf8_file(path);
  if (!text) return settings_error(read_step, text.error());
  return std::optional<std::string>(std::move(*text));
}

core::Result<void, AppError> write_app_data_file(std::string_view name, std::string_view text,
                                                 std::string_view write_step) {
  auto folder = app_data_dir();
  if (!folder) return core::Err<AppError>{folder.error()};
  if (auto made = create_folder(*folder); !made) return settings_error("Failed to create directory: ", made.error());
  if (auto written = replace_file(*folder / name, text); !written) return settings_error(write_step, written.error());
  return {};
}

core::Result<FileLock, AppError> lock_app_data_file(std::string_view name, std::string_view write_step) {
  auto folder = app_data_dir();
  if (!folder) return core::Err<AppError>{folder.error()};
  if (auto made = create_folder(*folder); !made) return settings_error("Failed to create directory: ", made.error());
  // For the name "settings.json" the lock file is ".settings.json.lock" in the same folder.
  // Callers hold the returned lock for as long as their write lasts.
  auto lock = FileLock::acquire(*folder / ("." + std::string(name) + ".lock"));
  if (!lock) return settings_error(write_step, lock.error());
  return std::move(*lock);
}

core::Result<UserSettings, AppError> load_settings() {
  auto text = read_app_data_file(kSettingsFile, "Failed to read settings: ");
  if (!text) return core::Err<AppError>{text.error()};
  // The defaults are returned without being written, so a missing file stays missing until the
  // first save.
  if (!*text) return default_settings();
  auto settings = parse_settings_text(**text);
  // Text that does not parse is an error here and is not replaced by defaults;
  // keep_damaged_settings exists to move such a file aside.
  if (!settings) return settings_error("Failed to parse settings: ", settings.error());
  return migrate_settings(std::move(*settings));
}

core::Result<void, AppError> save_settings(const UserSettings& settings) {
  // Locking order is the process mutex first, then the file lock. The file lock lives until the
  // return, so the whole replace happens under it.
  std::lock_guard lock(settings_writers());
  auto file_lock = lock_app_data_file(kSettingsFile, kWriteStep);
  if (!file_lock) return core::Err<AppError>{file_lock.error()};
  return write_app_data_file(kSettingsFile, settings_to_pretty_text(settings), kWriteStep);
}

core::Result<std::optional<std::filesystem::path>, AppError> keep_damaged_settings(
    std::chrono::system_clock::time_point now) {
  using Kept = std::optional<std::filesystem::path>;
  // More names than resets a user makes in one second; beyond them the reset fails.
  constexpr int kNamesPerSecond = 100;
  std::lock_guard lock(settings_writers());
  // The folder is needed again for the rename, and lock_app_data_file resolves it again on its
  // own.
  auto folder = app_data_dir();
  if (!folder) return core::Err<AppError>{folder.error()};
  auto file_lock = lock_app_data_file(kSettingsFile, kKeepStep);
  if (!file_lock) return core::Err<AppError>{file_lock.error()};
  const std::string stem = std::string(kSettingsFile) + ".damaged-" + utc_stamp(now);
  for (int n = 1; n <= kNamesPerSecond; ++n) {
    // For example, n = 1 gives the stem itself, n = 2 gives stem plus "-2", and so on up to stem
    // plus "-100".
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    auto moved = rename_without_replacing(*folder, kSettingsFile, name);
    if (!moved) return settings_error(kKeepStep, moved.error());
    // Only TargetTaken moves on to the next name. Renamed answers the new path, SourceMissing
    // answers nothing, and a failed rename ends the loop at once with an error.
    switch (*moved) {
      case RenameOutcome::Renamed: return Kept(*folder / name);
      case RenameOutcome::SourceMissing: return Kept();
      case RenameOutcome::TargetTaken: break;
    }
  }
  // All 100 names were taken within the same second, so the move fails with the system's text for
  // EEXIST.
  return settings_error(kKeepStep, std::system_category().message(EEXIST));
}

void register_settings_commands(CommandTable& table) {
  table.add_task("load_settings", load_settings_command, {AppError::Settings, "Failed to load settings"});
  table.add_task("save_settings", save_settings_command, {AppError::Settings, "Failed to save settings"});
  // get_default_settings is the only inline command in this table, since it does no file work. The
  // other three run as tasks with the Settings kind and a fixed text.
  table.add_inline("get_default_settings", get_default_settings_command);
  table.add_task("keep_damaged_settings", keep_damaged_settings_command,
                 {AppError::Settings, "Failed to keep damaged settings"});
}

}  // namespace vorlane
