// The depth-bounded parse: the parser's callback sees the depth of every container it
// opens and stops the parse at the first one past the limit, before it is built.
#include "core/json/json_parse.h"

#include <fmt/format.h>

namespace core {

namespace {

struct TooDeep {};

template <class Json>
Result<Json> parse_bounded(std::string_view text, std::size_t max_depth) {
  const auto guard = [max_depth](int depth, typename Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, guard);
  } catch (const TooDeep&) {
    return err(too_deep_text(max_depth));
  } catch (const typename Json::exception& e) {
    return err(std::string(e.what()));
  }
}

}  // namespace

std::string too_deep_text(std::size_t max_depth) { return fmt::format("JSON nested deeper than {} levels", max_depth); }

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  return parse_bounded<nlohmann::json>(text, max_depth);
}

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, std::size_t max_depth) {
  return parse_bounded<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace core
