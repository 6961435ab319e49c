/*
 * Writes log records through spdlog, with every named logger sharing one RecordSink held in a
 * registry. init replaces that sink and installs it on every registered logger. Each record gets a
 * UTC head and an escaped message. It goes to stdout under a process-wide mutex, which stdout_line
 * and stdout_joined also take, and is appended to the file, which is removed first when the record
 * would push it past kMaxFileBytes. Joined records skip spdlog's formatting: emit_joined checks
 * the level through the logger, then calls the sink directly under the sink's own mutex.
 */
#include "core/log/log.h"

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

namespace core::log {

namespace {

// A function-local static, so it exists at first use. Record writes and the plain stdout lines
// share it, which keeps their lines from interleaving.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// Called only for bytes below 0x20 and for 0x7f, so 0x1b gives "\x1b" and 0x7f gives "\x7f".
std::string escape_of(unsigned char c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return fmt::format("\\x{:02x}", c);
  }
}

// Hands `out` the message in pieces with its control characters escaped; a long message
// is never copied whole.
template <class Out>
void write_escaped(std::string_view message, Out&& out) {
  // Bytes from 0x80 up pass, so UTF-8 text is kept. "a\nb" gives "a", "\n" escaped, then "b"; the
  // last piece may be empty.
  std::size_t clean_from = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    out(message.substr(clean_from, i - clean_from));
    out(escape_of(c));
    clean_from = i + 1;
  }
  out(message.substr(clean_from));
}

// Runs the same walk as the write, so the size checked against the file limit matches the bytes
// appended; "a\nb" counts 4.
std::size_t escaped_size(std::string_view message) {
  std::size_t size = 0;
  write_escaped(message, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

// gmtime_r formats in UTC: 0 gives "[1970-01-01][00:00:00][target][LEVEL] ", with a trailing space
// before the message.
std::string record_head(std::int64_t unix_seconds, std::string_view target, std::string_view level) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level);
}

// Takes no lock; every caller holds stdout_mutex.
void write_stdout(std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); }

// Levels outside these five, such as critical, print as ERROR.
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
  // Applies the size rule to a file left from an earlier run. Errors are kept in `ec`, so a
  // missing file leaves `ec` set and nothing is removed.
  explicit RecordSink(LogConfig config) : config_(std::move(config)) {
    if (config_.file) {
      std::error_code ec;
      std::filesystem::create_directories(config_.file->parent_path(), ec);
      const auto size = std::filesystem::file_size(*config_.file, ec);
      if (!ec && size >= kMaxFileBytes) std::filesystem::remove(*config_.file, ec);
    }
  }

  // A record made of pieces, in turn with the records that come through a logger.
  void write_joined(spdlog::level::level_enum level, std::string_view target,
                    std::initializer_list<std::string_view> pieces) {
    // Uses the current time, since there is no spdlog message. The lock is taken here because
    // base_sink takes mutex_ itself only around sink_it_.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    write(record_head(seconds, target, level_text(level)), pieces);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
    const std::string head =
        record_head(seconds, std::string_view(msg.logger_name.data(), msg.logger_name.size()), level_text(msg.level));
    write(head, {std::string_view(msg.payload.data(), msg.payload.size())});
  }
  // Nothing to flush: stdout is flushed and the file stream is closed after every record.
  void flush_() override {}

 private:
  // Called with the sink mutex held; the stdout mutex is taken inside it. stdout_joined takes only
  // the stdout mutex, so the two never wait on each other in reverse order.
  void write(std::string_view head, std::initializer_list<std::string_view> message) {
    if (config_.to_stdout) {
      std::lock_guard lock(stdout_mutex());
      write_stdout(head);
      for (std::string_view piece : message) write_escaped(piece, write_stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (config_.file) write_file(head, message);
  }

  // `length` is the head, the escaped pieces and the line break. At 39950 bytes, a 60-byte record
  // gives 40010 > 40000, so the file is removed and the record starts a new one. An empty file is
  // never removed, so a record larger than the limit is still written.
  void write_file(std::string_view head, std::initializer_list<std::string_view> message) {
    std::uintmax_t length = head.size() + 1;
    for (std::string_view piece : message) length += escaped_size(piece);
    std::error_code ec;
    const auto size = std::filesystem::file_size(*config_.file, ec);
    if (!ec && size > 0 && size + length > kMaxFileBytes) std::filesystem::remove(*config_.file, ec);
    std::ofstream out(*config_.file, std::ios::binary | std::ios::app);
    const auto put = [&](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    };
    put(head);
    for (std::string_view piece : message) write_escaped(piece, put);
    put("\n");
  }

  LogConfig config_;
};

// The first sink has no file and writes to stdout, which is why records before init go to stdout
// only.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<RecordSink> sink = std::make_shared<RecordSink>(LogConfig{});
};

Registry& registry() {
  static Registry r;
  return r;
}

// The lock keeps two callers from both creating and registering the same name, which spdlog's
// register_logger rejects. New loggers get the current sink at level info, so debug and trace are
// dropped.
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

// The message goes to the sink as it is: no formatting pass copies it.
void emit(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  logger_for(target)->log(level, spdlog::string_view_t(message.data(), message.size()));
}

void emit_joined(spdlog::level::level_enum level, std::string_view target,
                 std::initializer_list<std::string_view> pieces) {
  // Filtered records return before the sink is fetched. The sink is copied under the registry
  // lock, so an init running at the same time cannot free it during the write.
  if (!logger_for(target)->should_log(level)) return;
  std::shared_ptr<RecordSink> sink;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    sink = r.sink;
  }
  sink->write_joined(level, target, pieces);
}

}  // namespace

// The new sink's constructor applies the size rule. apply_all moves every existing logger onto the
// new sink, and later loggers get it through logger_for; the old sink is freed once nothing holds
// it.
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

void error(std::string_view target, std::initializer_list<std::string_view> pieces) {
  emit_joined(spdlog::level::err, target, pieces);
}
void warn(std::string_view target, std::initializer_list<std::string_view> pieces) {
  emit_joined(spdlog::level::warn, target, pieces);
}
void info(std::string_view target, std::initializer_list<std::string_view> pieces) {
  emit_joined(spdlog::level::info, target, pieces);
}

void stdout_line(std::string_view line) { stdout_joined({line}); }

// The pieces are written as they are, unlike record messages, which are escaped.
void stdout_joined(std::initializer_list<std::string_view> pieces) {
  std::lock_guard lock(stdout_mutex());
  for (std::string_view piece : pieces) write_stdout(piece);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Same head and escaping as a written record; format_record(0, "net", "INFO", "a\nb") gives
// "[1970-01-01][00:00:00][net][INFO] a\nb", with the line break escaped.
std::string format_record(std::int64_t unix_seconds, std::string_view target, std::string_view level,
                          std::string_view message) {
  std::string record = record_head(unix_seconds, target, level);
  write_escaped(message, [&](std::string_view piece) { record += piece; });
  return record;
}

}  // namespace core::log
