// Whole-file text I/O for the settings and statistics files: a presence query that treats
// only "no such file" as absence, a UTF-8 read, and replacement through a renamed
// temporary file so that readers never see a torn file. Errors are the system's texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/lib/result.h"

namespace vorlane {

enum class FilePresence { Present, Missing };

Result<FilePresence> query_file(const std::filesystem::path& path);

// Fails on anything but valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The folder and every missing parent; an existing folder is success.
Result<void> create_folder(const std::filesystem::path& path);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vorlane
