// Reads a record field by field from a JSON source (JsonTextSource or JsonTreeSource) in
// its object or array form, with the texts every record reader shares: missing and
// duplicate fields, invalid types and invalid lengths.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"
#include "src/models/settings_text_source.h"

namespace vorlane::records {

// One row of a record's reading table: the JSON key, and a function that reads the next value from
// the source into the record.
template <class Src, class Rec>
struct Field {
  std::string_view name;
  Result<void> (*read)(Src& src, Rec& into);
  // Fills the field when it is absent; without one the field is required.
  void (*when_absent)(Rec& into) = nullptr;
};

template <class Src>
Err<std::string> type_fault(Src& src, std::string_view expected) {
  // Describes the offending value for texts such as "invalid type: integer `5`, expected a
  // string". If the value cannot be described, that failure is returned instead.
  auto met = src.describe();
  if (!met) return Err<std::string>{std::move(met).error()};
  return Err<std::string>{src.fault(fmt::format("invalid type: {}, expected {}", *met, expected))};
}

template <class T>
Result<void> store(Result<T> read, T& into) {
  if (!read) return err(std::move(read).error());
  into = std::move(*read);
  return {};
}

template <class Src>
Result<std::string> read_text(Src& src) {
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape != JsonShape::String) return type_fault(src, "a string");
  return src.take_string();
}

template <class Src>
Result<bool> read_bool(Src& src) {
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape != JsonShape::Boolean) return type_fault(src, "a boolean");
  return src.take_bool();
}

template <class Src, class T>
Result<std::vector<T>> read_list(Src& src, Result<T> (*read_element)(Src&)) {
  // An element is read only after next_element reports one, and the first failing element ends the
  // whole list with its error.
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape != JsonShape::Array) return type_fault(src, "a sequence");
  if (auto r = src.open_array(); !r) return err(std::move(r).error());
  std::vector<T> list;
  for (;;) {
    auto more = src.next_element();
    if (!more) return err(std::move(more).error());
    if (!*more) return list;
    auto element = read_element(src);
    if (!element) return err(std::move(element).error());
    list.push_back(std::move(*element));
  }
}

template <class Src, class Rec, std::size_t N>
Result<Rec> read_map(Src& src, const std::array<Field<Src, Rec>, N>& fields) {
  if (auto r = src.open_object(); !r) return err(std::move(r).error());
  // Value-initialized, so a field filled neither by a key nor by when_absent keeps its default.
  // seen marks the fields already read.
  Rec rec{};
  std::array<bool, N> seen{};
  for (;;) {
    auto key = src.next_key();
    if (!key) return err(std::move(key).error());
    if (!*key) break;
    std::size_t i = 0;
    while (i < N && fields[i].name != **key) ++i;
    if (i == N) {
      if (auto r = src.skip(); !r) return err(std::move(r).error());
      continue;
    }
    if (seen[i]) return err(src.fault(fmt::format("duplicate field `{}`", fields[i].name)));
    seen[i] = true;
    if (auto r = fields[i].read(src, rec); !r) return err(std::move(r).error());
  }
  // Missing fields are checked only after the object ends, in table order, so the first absent
  // required field in the table is the one reported.
  for (std::size_t i = 0; i < N; ++i) {
    if (seen[i]) continue;
    if (fields[i].when_absent == nullptr) return err(src.fault(fmt::format("missing field `{}`", fields[i].name)));
    fields[i].when_absent(rec);
  }
  return rec;
}

template <class Src, class Rec, std::size_t N>
Result<Rec> read_seq(Src& src, const std::array<Field<Src, Rec>, N>& fields, std::string_view length_text) {
  if (auto r = src.open_array(); !r) return err(std::move(r).error());
  Rec rec{};
  // Fields are taken by position. E.g. the ClipboardField array ["x"] ends at i = 1; enabled has
  // no filler, so the fault reads "invalid length 1, expected struct ClipboardField with 2
  // elements".
  for (std::size_t i = 0; i < N; ++i) {
    auto more = src.next_element();
    if (!more) return err(std::move(more).error());
    if (*more) {
      if (auto r = fields[i].read(src, rec); !r) return err(std::move(r).error());
      continue;
    }
    // A short array is complete only when every field it lacks has a value of its own.
    for (std::size_t k = i; k < N; ++k) {
      if (fields[k].when_absent == nullptr) {
        return err(src.fault(fmt::format("invalid length {}, expected {}", i, length_text)));
      }
    }
    for (std::size_t k = i; k < N; ++k) fields[k].when_absent(rec);
    return rec;
  }
  // One extra probe after N values: a further element means the array is too long, and
  // src.surplus(N) reports it.
  auto more = src.next_element();
  if (!more) return err(std::move(more).error());
  if (*more) return err(src.surplus(N));
  return rec;
}

// expected: "struct X"; length_text: "struct X with N elements".
template <class Src, class Rec, std::size_t N>
Result<Rec> read_record(Src& src, const std::array<Field<Src, Rec>, N>& fields, std::string_view expected,
                        std::string_view length_text) {
  // Chooses the form by the value's shape. Anything other than an object or an array is an
  // invalid-type fault naming expected.
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape == JsonShape::Object) return read_map(src, fields);
  if (*shape == JsonShape::Array) return read_seq(src, fields, length_text);
  return type_fault(src, expected);
}

}  // namespace vorlane::records
