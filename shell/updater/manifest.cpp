/*
 * Parses and checks an update manifest: a JSON object with a version, optional notes and
 * publication time, and either a url and signature or a platforms table of them. parse_manifest
 * validates the version through SemVer::parse, the optional texts through optional_string and
 * pub_date through check_rfc3339. It keeps the whole parsed object, from which select_download
 * later picks the entry for the first matching target.
 */
#include "shell/updater/manifest.h"

#include <fmt/format.h>

#include "core/json/json_parse.h"

namespace shell::updater {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // The bounds test comes first, so callers may probe positions past the end and simply get false.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Assumes digits has already confirmed the range; used only after such a check.
int value(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Divisible by 4 but not by 100, or divisible by 400: year 2000 is a leap year and 1900 is not,
  // so day 29 of month 2 passes only in the first.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string not_a_string(const char* key) { return fmt::format("invalid type for `{}`: expected a string", key); }

// None when the key is missing or null.
core::Result<std::optional<std::string>> optional_string(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return core::err(not_a_string(key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

core::Result<void> check_rfc3339(std::string_view s) {
  auto component = [](const char* name) {
    return core::err(fmt::format("the '{}' component could not be parsed", name));
  };
  // The layout is fixed: YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or an offset. Each
  // test checks the length before indexing a separator.
  if (!digits(s, 0, 4)) return component("year");
  if (s.size() < 5 || s[4] != '-' || !digits(s, 5, 2)) return component("month");
  const int month = value(s, 5, 2);
  if (month < 1 || month > 12) return component("month");
  if (s.size() < 8 || s[7] != '-' || !digits(s, 8, 2)) return component("day");
  const int day = value(s, 8, 2);
  if (day < 1 || day > days_in_month(value(s, 0, 4), month)) return component("day");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return core::err("a character literal was not valid");
  if (!digits(s, 11, 2) || value(s, 11, 2) > 23) return component("hour");
  if (s.size() < 14 || s[13] != ':' || !digits(s, 14, 2) || value(s, 14, 2) > 59) return component("minute");
  // A second value of 60 is accepted, which allows a leap second.
  if (s.size() < 17 || s[16] != ':' || !digits(s, 17, 2) || value(s, 17, 2) > 60) return component("second");
  std::size_t at = 19;
  // A fraction may have any number of digits but needs at least one after the dot.
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return component("subsecond");
  }
  // A zone is required: Z or z, or a sign followed by HH:MM. Its absence is reported as the offset
  // hour.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    if (!digits(s, at + 1, 2) || value(s, at + 1, 2) > 23) return component("offset hour");
    // at + 3 >= size guards the colon's index; digits guards the minutes. The at += 6 step skips
    // the sign, hours, colon and minutes.
    if (at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2) || value(s, at + 4, 2) > 59) {
      return component("offset minute");
    }
    at += 6;
  } else {
    return component("offset hour");
  }
  // Nothing may follow the zone.
  if (at != s.size()) return core::err("unexpected trailing characters; the end of input was expected");
  return {};
}

core::Result<Manifest> parse_manifest(std::string_view body) {
  // ordered_json keeps the keys in document order in raw, which the Manifest retains.
  auto raw = core::parse_ordered_json(body);
  if (!raw) return core::err(std::move(raw).error());
  if (!raw->is_object()) return core::err(std::string("invalid type: expected a release manifest object"));
  auto version_it = raw->find("version");
  if (version_it == raw->end()) return core::err(std::string("missing field `version`"));
  if (!version_it->is_string()) return core::err(not_a_string("version"));
  auto version = SemVer::parse(version_it->get<std::string>());
  if (!version) return core::err(std::move(version).error());
  // A null notes or pub_date counts as absent, while any other non-text value fails the parse.
  auto notes = optional_string(*raw, "notes");
  if (!notes) return core::err(std::move(notes).error());
  auto date = optional_string(*raw, "pub_date");
  if (!date) return core::err(std::move(date).error());
  // pub_date is checked only when present, and its error is prefixed with the field name.
  if (*date) {
    if (auto ok = check_rfc3339(**date); !ok) return core::err("invalid value for `pub_date`: " + ok.error());
  }
  return Manifest{std::move(*version), std::move(*notes), std::move(*date), std::move(*raw)};
}

core::Result<Download> select_download(const Manifest& manifest, const std::vector<std::string>& targets) {
  const auto& raw = manifest.raw;
  // Without a platforms object, the top-level manifest itself supplies url and signature.
  const nlohmann::ordered_json* entry = &raw;
  if (auto platforms = raw.find("platforms"); platforms != raw.end() && platforms->is_object()) {
    entry = nullptr;
    // The order of targets sets the preference; the first one that names an object wins.
    for (const auto& t : targets) {
      if (auto it = platforms->find(t); it != platforms->end() && it->is_object()) {
        entry = &*it;
        break;
      }
    }
    if (entry == nullptr) {
      std::string list = "[";
      // For targets {"a", "b"} the list reads ["a", "b"]; an empty targets list gives [].
      for (std::size_t i = 0; i < targets.size(); ++i) list += (i ? ", \"" : "\"") + targets[i] + "\"";
      list += "]";
      return core::err(
          fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object", list));
    }
  }
  auto url = entry->find("url");
  // Both url and signature must be texts in the chosen entry, or no download is returned.
  if (url == entry->end() || !url->is_string()) {
    return core::err(std::string("the `url` field was not set on the updater response"));
  }
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string()) {
    return core::err(std::string("the `signature` field was not set on the updater response"));
  }
  return Download{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace shell::updater
