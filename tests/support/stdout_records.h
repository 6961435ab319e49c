// Every log record written while it lives, read back from standard output: the log file
// keeps only the latest records once a long one has begun it anew. Other output (a failed
// expectation's message) is passed on to the real standard output at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"

namespace test_support {

class StdoutRecords {
 public:
  StdoutRecords() {
    std::fflush(stdout);
    char path[] = "/tmp/vorlane_stdout_XXXXXX";
    file_ = ::mkstemp(path);
    path_ = path;
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(file_, STDOUT_FILENO);
    core::log::init({std::nullopt, true});
  }
  ~StdoutRecords() {
    core::log::init({});
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(file_);
    std::istringstream all(captured());
    for (std::string line; std::getline(all, line);) {
      if (!is_record(line)) std::printf("%s\n", line.c_str());
    }
    ::unlink(path_.c_str());
  }
  StdoutRecords(const StdoutRecords&) = delete;
  StdoutRecords& operator=(const StdoutRecords&) = delete;

  // The records of `target` so far, each as "[LEVEL] message", date and time left out.
  std::vector<std::string> of(std::string_view target) const {
    std::fflush(stdout);
    std::istringstream all(captured());
    const std::string head = "[" + std::string(target) + "]";
    std::vector<std::string> out;
    for (std::string line; std::getline(all, line);) {
      if (is_record(line) && line.compare(kDateAndTime, head.size(), head) == 0) {
        out.push_back(line.substr(kDateAndTime + head.size()));
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kDateAndTime = 22;  // "[YYYY-MM-DD][HH:MM:SS]"

  static bool is_record(std::string_view line) {
    return line.size() > kDateAndTime && line[0] == '[' && line[11] == ']' && line[12] == '[' && line[21] == ']' &&
           line[22] == '[';
  }
  std::string captured() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace test_support
