// get_today_scan_count and increment_scan_count over scan_stats.json.
#include "app/commands/stats.h"

#include <charconv>
#include <mutex>

#include "app/calls/command_table.h"
#include "app/commands/settings.h"
#include "app/records/record_reader.h"
#include "app/records/record_text_reader.h"
#include "app/records/record_writer.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

constexpr const char* kStatsFile = "scan_stats.json";

// Plain decimal digits only: no sign, fraction or exponent.
core::Result<std::uint32_t> read_count(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return core::err(std::move(shape).error());
  if (*shape != JsonShape::Number) return records::type_fault(src, "u32");
  auto token = src.take_number();
  if (!token) return core::err(std::move(token).error());
  std::uint32_t count = 0;
  const char* last = token->data() + token->size();
  auto parsed = std::from_chars(token->data(), last, count);
  if (parsed.ec != std::errc() || parsed.ptr != last || token->front() == '-') {
    return core::err(src.fault("invalid value, expected u32"));
  }
  return count;
}

ScanStats today_with_zero() { return ScanStats{local_date_today(), 0}; }

// The blocking pool runs the whole body: its file steps would otherwise stall a worker.
boost::asio::awaitable<core::CommandReply> count_reply(CommandContext ctx,
                                                       core::Result<std::uint32_t, AppError> (*body)()) {
  auto reply = [body] {
    auto count = body();
    if (!count) return core::CommandReply::error(count.error());
    return core::CommandReply::value(std::to_string(*count));
  };
  co_return co_await ctx.runtime->blocking(reply);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a task command takes its payload by value
boost::asio::awaitable<core::CommandReply> get_today_scan_count_command(core::Payload, CommandContext ctx) {
  return count_reply(ctx, get_today_scan_count);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a task command takes its payload by value
boost::asio::awaitable<core::CommandReply> increment_scan_count_command(core::Payload, CommandContext ctx) {
  return count_reply(ctx, increment_scan_count);
}

}  // namespace

namespace records {
template <>
struct Table<ScanStats> {
  static constexpr std::string_view name = "ScanStats";
  static constexpr std::tuple fields{
      field("date", &ScanStats::date),
      field("count", &ScanStats::count).read_by(read_count),
  };
};
}  // namespace records

std::string local_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

std::string local_date_today() { return local_date(std::time(nullptr)); }

std::string stats_to_json(const ScanStats& stats) { return records::record_json(stats); }

core::Result<ScanStats> parse_stats_text(std::string_view text) { return records::read_record_text<ScanStats>(text); }

core::Result<ScanStats, AppError> load_stats() {
  auto text = read_app_data_file(kStatsFile, "Failed to read stats: ");
  if (!text) return core::Err<AppError>{text.error()};
  if (!*text) return today_with_zero();
  // A rejected file counts as no scans today; the next increment replaces it.
  auto stats = parse_stats_text(**text);
  if (!stats) return today_with_zero();
  return std::move(*stats);
}

core::Result<std::uint32_t, AppError> get_today_scan_count() {
  auto stats = load_stats();
  if (!stats) return core::Err<AppError>{stats.error()};
  return stats->date == local_date_today() ? stats->count : 0u;
}

core::Result<std::uint32_t, AppError> increment_scan_count() {
  // The read, the increment and the write form one step, so overlapping calls lose no
  // scan: in this process under the mutex, across instances under the lock file, which
  // is why the folder may be created before the read.
  static std::mutex increment_mutex;
  std::lock_guard lock(increment_mutex);
  auto file_lock = lock_app_data_file(kStatsFile, "Failed to write stats: ");
  if (!file_lock) return core::Err<AppError>{file_lock.error()};
  auto stats = load_stats();
  if (!stats) return core::Err<AppError>{stats.error()};
  if (auto today = local_date_today(); stats->date != today) *stats = ScanStats{std::move(today), 0};
  stats->count += 1;  // unsigned: 4294967295 wraps to 0
  if (auto written = write_app_data_file(kStatsFile, stats_to_json(*stats), "Failed to write stats: "); !written) {
    return core::Err<AppError>{written.error()};
  }
  return stats->count;
}

void register_stats_commands(CommandTable& table) {
  table.add_task("get_today_scan_count", get_today_scan_count_command,
                 {AppError::Settings, "Failed to read scan count"});
  table.add_task("increment_scan_count", increment_scan_count_command,
                 {AppError::Settings, "Failed to update scan count"});
}

}  // namespace vorlane
