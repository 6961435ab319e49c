// Reads the records of the field tables from a JsonSource: the object form or the array
// form at every level, every field required unless its table gives a value for its
// absence, unknown keys skipped, the first fault ending the read. One set of rules and
// texts for parsed arguments and for file text.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/json_source.h"
#include "app/records/record_fields.h"
#include "app/records/record_texts.h"
#include "core/result.h"

namespace vorlane::records {

// "invalid type: {}, expected {}" for the next value, which is consumed as far as the
// source needs to describe it; with the source's addition (the position in a text).
core::Err<std::string> type_fault(JsonSource& src, std::string_view expected);

core::Result<std::string> read_text(JsonSource& src);
core::Result<bool> read_bool(JsonSource& src);

// A record in either form; anything else fails with "struct {name}" as the expectation.
template <class Record>
core::Result<Record> read_record(JsonSource& src);
// An array of records, each in either form.
template <class Record>
core::Result<std::vector<Record>> read_list(JsonSource& src);

namespace detail {

template <class T>
core::Result<void> store(core::Result<T> read, T& into) {
  if (!read) return core::err(std::move(read).error());
  into = std::move(*read);
  return {};
}

inline core::Result<void> read_value(JsonSource& src, std::string& into) { return store(read_text(src), into); }
inline core::Result<void> read_value(JsonSource& src, bool& into) { return store(read_bool(src), into); }
template <class Record>
core::Result<void> read_value(JsonSource& src, std::vector<Record>& into) {
  return store(read_list<Record>(src), into);
}

// The member types that the readers have a rule for; any other needs the field's own.
template <class Member>
concept HasRule = requires(JsonSource& src, Member& into) {
  read_value(src, into);
};

template <class Record>
constexpr bool every_field_has_a_rule() {
  return visit_table<Record>([](std::size_t, const auto& f) {
    return HasRule<typename std::remove_cvref_t<decltype(f)>::member_type> || f.read != nullptr;
  });
}

template <class F, class Member>
core::Result<void> read_field(JsonSource& src, const F& field, Member& into) {
  if constexpr (HasRule<Member>) {
    if (field.read == nullptr) return read_value(src, into);
  }
  return store(field.read(src), into);
}

template <class Record>
core::Result<Record> read_object(JsonSource& src) {
  static_assert(every_field_has_a_rule<Record>());
  if (auto r = src.open_object(); !r) return core::err(std::move(r).error());
  Record record{};
  std::bitset<field_count<Record>> seen;
  for (;;) {
    auto key = src.next_key();
    if (!key) return core::err(std::move(key).error());
    if (!*key) break;
    core::Result<void> read;
    const bool known = !visit_fields<Record>(record, [&](std::size_t i, const auto& field, auto& member) {
      if (field.name != **key) return true;
      if (seen.test(i)) {
        read = core::err(src.fault(duplicate_field(field.name)));
      } else {
        seen.set(i);
        read = read_field(src, field, member);
      }
      return false;
    });
    if (!known) read = src.skip();
    if (!read) return core::err(std::move(read).error());
  }
  std::optional<std::string> missing;
  visit_fields<Record>(record, [&](std::size_t i, const auto& field, auto& member) {
    if (seen.test(i)) return true;
    if (field.when_absent == nullptr) {
      missing = src.fault(missing_field(field.name));
      return false;
    }
    member = field.when_absent();
    return true;
  });
  if (missing) return core::err(std::move(*missing));
  return record;
}

template <class Record>
core::Result<Record> read_array(JsonSource& src) {
  static_assert(every_field_has_a_rule<Record>());
  if (auto r = src.open_array(); !r) return core::err(std::move(r).error());
  Record record{};
  core::Result<void> read;
  std::optional<std::size_t> ended_at;  // the number of values of a short array
  visit_fields<Record>(record, [&](std::size_t i, const auto& field, auto& member) {
    auto more = src.next_element();
    if (!more) {
      read = core::err(std::move(more).error());
    } else if (!*more) {
      ended_at = i;
    } else {
      read = read_field(src, field, member);
      return read.ok();
    }
    return false;
  });
  if (!read) return core::err(std::move(read).error());
  if (ended_at) {
    // A short array is complete only when every field it lacks has a value of its own.
    const bool complete = visit_fields<Record>(record, [&](std::size_t i, const auto& field, auto& member) {
      if (i < *ended_at) return true;
      if (field.when_absent == nullptr) return false;
      member = field.when_absent();
      return true;
    });
    if (!complete) {
      return core::err(
          src.fault(invalid_length(*ended_at, array_expectation(Table<Record>::name, field_count<Record>))));
    }
    return record;
  }
  auto more = src.next_element();
  if (!more) return core::err(std::move(more).error());
  if (*more) return core::err(src.extra_element_fault());
  return record;
}

}  // namespace detail

template <class Record>
core::Result<Record> read_record(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return core::err(std::move(shape).error());
  if (*shape == JsonShape::Object) return detail::read_object<Record>(src);
  if (*shape == JsonShape::Array) return detail::read_array<Record>(src);
  return type_fault(src, record_expectation(Table<Record>::name));
}

template <class Record>
core::Result<std::vector<Record>> read_list(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return core::err(std::move(shape).error());
  if (*shape != JsonShape::Array) return type_fault(src, kList);
  if (auto r = src.open_array(); !r) return core::err(std::move(r).error());
  std::vector<Record> list;
  for (;;) {
    auto more = src.next_element();
    if (!more) return core::err(std::move(more).error());
    if (!*more) return list;
    auto element = read_record<Record>(src);
    if (!element) return core::err(std::move(element).error());
    list.push_back(std::move(*element));
  }
}

}  // namespace vorlane::records
