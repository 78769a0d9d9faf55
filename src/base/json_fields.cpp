/*
 * Reads typed members in two styles on top of one lookup, FindMember: the "If" readers turn a
 * missing or mistyped member into nullopt, the "Require" readers throw.
 */
#include "base/json_fields.h"

namespace base {

using nlohmann::json;

const json* FindMember(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer leads into `object` and is good only as long as that member lives. A member
  // holding JSON null gives a non-null pointer, which tells it from an absent one.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> StringIf(const json& object, std::string_view key) {
  const json* v = FindMember(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> BoolIf(const json& object, std::string_view key) {
  const json* v = FindMember(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> IntegerIf(const json& object, std::string_view key) {
  const json* v = FindMember(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

const json& RequireMember(const json& object, const char* key) {
  const json* v = FindMember(object, key);
  if (!v) throw std::invalid_argument(std::string(key) + ": missing");
  return *v;
}

std::string RequireString(const json& object, const char* key) {
  // Runs before the type check, so an absent key is reported as missing and not as mistyped.
  const json& v = RequireMember(object, key);
  if (!v.is_string()) throw std::invalid_argument(std::string(key) + ": type must be string, but is " + v.type_name());
  return v.get<std::string>();
}

}  // namespace base
