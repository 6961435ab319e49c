// Field tables: each record names its fields once, in declaration order, with what a field
// carries beyond its name (a clipboard label, a value for when an input lacks it). The JSON
// writer and readers, the clipboard columns and the page parser walk these tables.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace vorlane {
class JsonSource;
}

namespace vorlane::records {

template <class Record, class Member>
struct Field {
  using member_type = Member;

  std::string_view name;
  Member Record::*member;
  // The header of the field's clipboard column; empty when it has none.
  std::string_view label = {};
  // The value of a field that an input lacks; without one the field is required.
  Member (*when_absent)() = nullptr;
  // The field's own reading rule, for a member type the record readers have none for.
  core::Result<Member> (*read)(JsonSource&) = nullptr;

  constexpr Field absent_as(Member (*value)()) const {
    Field f = *this;
    f.when_absent = value;
    return f;
  }
  constexpr Field read_by(core::Result<Member> (*rule)(JsonSource&)) const {
    Field f = *this;
    f.read = rule;
    return f;
  }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member, std::string_view label = {}) {
  return {name, member, label};
}

// Specialised once per record: `name`, the record's name in the readers' texts, and
// `fields`, a tuple of Field in declaration order.
template <class Record>
struct Table;

template <class Record>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Table<Record>::fields)>>;

// Calls visit(index, field, member of `record`) for each field in order while it returns
// true; false when a visit stopped the walk. `record` may be const.
template <class Record, class RecordRef, class Visit>
constexpr bool visit_fields(RecordRef& record, Visit&& visit) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (... && visit(I, std::get<I>(Table<Record>::fields), record.*(std::get<I>(Table<Record>::fields).member)));
  }
  (std::make_index_sequence<field_count<Record>>{});
}

// The same without a record: visit(index, field).
template <class Record, class Visit>
constexpr bool visit_table(Visit&& visit) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (... && visit(I, std::get<I>(Table<Record>::fields)));
  }
  (std::make_index_sequence<field_count<Record>>{});
}

// The name of the field that holds `member`.
template <class Record, class Member>
constexpr std::string_view name_of(Member Record::*member) {
  std::string_view name;
  visit_table<Record>([&](std::size_t, const auto& f) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type, Member>) {
      if (f.member == member) {
        name = f.name;
        return false;
      }
    }
    return true;
  });
  return name;
}

}  // namespace vorlane::records
