/*
 * Reads and raises the process's open-file limit. The soft limit is reported as a count: unlimited
 * becomes the largest uint64, and a failed getrlimit becomes 0.
 */
#include "core/fs/descriptor_limit.h"

#include <sys/resource.h>

#include <limits>

namespace core {

namespace {

std::uint64_t as_count(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If setrlimit refuses, `limit` keeps the old soft value, and that value is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return as_count(limit.rlim_cur);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return as_count(limit.rlim_cur);
}

}  // namespace core
