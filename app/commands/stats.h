// Today's scan count in scan_stats.json: the record, its file form and the two commands.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "app/calls/app_error.h"
#include "core/result.h"

namespace vorlane {

struct ScanStats {
  std::string date;  // local date, "%Y-%m-%d"
  std::uint32_t count = 0;
  bool operator==(const ScanStats&) const = default;
};

// The local calendar date of `when` as "%Y-%m-%d".
std::string local_date(std::time_t when);
// Read from the clock at every call.
std::string local_date_today();

std::string stats_to_json(const ScanStats& stats);
// Object {"date","count"} in any order, or [date, count]; count a plain decimal u32.
core::Result<ScanStats> parse_stats_text(std::string_view text);

// The stored record, or today with 0 when the file is missing or rejected.
core::Result<ScanStats, AppError> load_stats();
// 0 unless the stored date is today's.
core::Result<std::uint32_t, AppError> get_today_scan_count();
// Adds one (wrapping at 2^32) and stores today's record; increments take turns, in this
// process and across instances, so none is lost.
core::Result<std::uint32_t, AppError> increment_scan_count();

}  // namespace vorlane
