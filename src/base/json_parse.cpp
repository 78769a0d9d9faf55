#include "base/json_parse.h"

#include <string>

namespace base {

using nlohmann::json;

nlohmann::json ParseJson(std::string_view text, bool allow_exceptions, int max_depth) {
  bool too_deep = false;
  // The parser keeps its own stack (no recursion); values below the limit
  // are discarded as they are read, so nothing deep is ever built.
  const json::parser_callback_t limit = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
    }
    return !too_deep;
  };
  json value = json::parse(text.begin(), text.end(), limit, allow_exceptions);
  if (!too_deep) return value;
  if (!allow_exceptions) return json(json::value_t::discarded);
  throw json::parse_error::create(
      101, 0, "syntax error: nesting deeper than " + std::to_string(max_depth) + " levels", nullptr);
}

}  // namespace base
