/*
 * Sends log records through spdlog. Each target gets a named logger, and every logger made here
 * shares the one RecordSink held in a process-wide registry. The sink formats a record as
 * "[date][time][target][LEVEL] message" in UTC, with control characters escaped. It writes the
 * record to stdout under a mutex that stdout_line also takes, then appends it to the configured
 * file. init swaps in a new sink and rebinds every registered logger to it, so loggers made before
 * init follow the new configuration. Loggers are created at info level, so their debug and trace
 * records are dropped.
 */
#include "shell/log/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace shell::log {

namespace {

// A function-local static is built on first use, so it is ready whenever the sink or stdout_line
// first writes. Taking this mutex keeps a record and a plain stdout line from interleaving.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// Keeps each record on one line. Newline, carriage return and tab become \n, \r and \t; other
// bytes below 0x20 and 0x7f become \xNN, so an escape character (0x1b) becomes "\x1b". Bytes from
// 0x80 up pass unchanged, so UTF-8 text survives. The cast to unsigned char keeps those high bytes
// from comparing as negative.
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

// Any other level, such as critical, is printed as ERROR.
std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::trace: return "TRACE";
    default: return "ERROR";
  }
}

// Writes each record to stdout and to the file, keeping the file under the size limit.
class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the log folder if it is missing; failures only land in ec and are not reported. A file
  // already at or past kMaxFileBytes is deleted at start-up, so writing begins in a fresh file.
  explicit RecordSink(LogConfig config) : config_(std::move(config)) {
    if (config_.file) {
      std::error_code ec;
      std::filesystem::create_directories(config_.file->parent_path(), ec);
      const auto size = std::filesystem::file_size(*config_.file, ec);
      if (!ec && size >= kMaxFileBytes) std::filesystem::remove(*config_.file, ec);
    }
  }

 protected:
  // The time is truncated to whole seconds before format_record turns it into a UTC date.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
    std::string line = format_record(seconds, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                     level_text(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    if (config_.to_stdout) {
      std::lock_guard lock(stdout_mutex());
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    if (config_.file) write_file(line);
  }
  void flush_() override {}

 private:
  // Limits the size by deletion, not rotation: if appending would push the file past
  // kMaxFileBytes, the file is removed first. For example, a file 10 bytes under the limit plus a
  // 20-byte line leaves a new file holding just those 20 bytes. A size of 0 is never removed. The
  // file is opened and closed for each line.
  void write_file(const std::string& line) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*config_.file, ec);
    if (!ec && size > 0 && size + line.size() > kMaxFileBytes) std::filesystem::remove(*config_.file, ec);
    std::ofstream out(*config_.file, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }

  LogConfig config_;
};

// Starts with a sink built from a default LogConfig, so emit can be called before init.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<RecordSink> sink = std::make_shared<RecordSink>(LogConfig{});
};

Registry& registry() {
  static Registry r;
  return r;
}

// Returns the logger already registered under this name, or creates one on the current sink and
// registers it. The registry mutex keeps two threads from both creating the same name.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, r.sink);
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

// The message goes in as the argument of "{}", so any braces in it are not read as format fields.
void emit(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  logger_for(target)->log(level, "{}", message);
}

}  // namespace

// Loggers created later pick up the new sink through logger_for. Existing loggers get their sink
// list replaced, so they drop the old sink.
void init(const LogConfig& config) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink = std::make_shared<RecordSink>(config);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = {r.sink}; });
}

void error(std::string_view target, std::string_view message) { emit(spdlog::level::err, target, message); }
void warn(std::string_view target, std::string_view message) { emit(spdlog::level::warn, target, message); }
void info(std::string_view target, std::string_view message) { emit(spdlog::level::info, target, message); }
void debug(std::string_view target, std::string_view message) { emit(spdlog::level::debug, target, message); }
void trace(std::string_view target, std::string_view message) { emit(spdlog::level::trace, target, message); }

// Writes the line as given, with no escaping or prefix, followed by a newline.
void stdout_line(std::string_view line) {
  std::lock_guard lock(stdout_mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// gmtime_r gives UTC. For example, 0 seconds with target "app", level "INFO" and message "hi"
// gives "[1970-01-01][00:00:00][app][INFO] hi".
std::string format_record(std::int64_t unix_seconds, std::string_view target, std::string_view level,
                          std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level, escape_controls(message));
}

}  // namespace shell::log
