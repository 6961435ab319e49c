// The logging facility: level Info, one logger per target, each record to stdout and to
// the log file as "[date][time][target][LEVEL] message" in UTC. The file is begun anew
// whenever a record would take it past 40000 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace core::log {

inline constexpr std::uintmax_t kMaxFileBytes = 40000;

struct LogConfig {
  std::optional<std::filesystem::path> file;  // no file: stdout only
  bool to_stdout = true;
};

// Installs the sinks. Before init, records go to stdout only. Applies the size rule to a
// file left from an earlier run.
void init(const LogConfig& config);

void error(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void debug(std::string_view target, std::string_view message);
void trace(std::string_view target, std::string_view message);

// One record whose message is the pieces one after another, written without joining them
// first (messages that carry a long link).
void error(std::string_view target, std::initializer_list<std::string_view> pieces);
void warn(std::string_view target, std::initializer_list<std::string_view> pieces);
void info(std::string_view target, std::initializer_list<std::string_view> pieces);

// One whole line on standard output, serialised with the log records ("[vorlane] ..." lines).
void stdout_line(std::string_view line);
// One line made of pieces, written without joining them first (long event payloads).
void stdout_joined(std::initializer_list<std::string_view> pieces);

// The form of one record, without the line break. `unix_seconds` is formatted in UTC;
// control characters in the message are escaped so that the record stays one line.
std::string format_record(std::int64_t unix_seconds, std::string_view target, std::string_view level,
                          std::string_view message);

}  // namespace core::log
