#include "services/client_update_info.h"

#include <stdexcept>

#include "base/number_cast.h"

namespace data {
namespace {

// Any JSON number; floating values truncated, and refused when they have no
// integer value of the member's type.
template <typename Int>
Int Number(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = j.at(key);
  if (!v.is_number()) throw std::invalid_argument(std::string(key) + ": type must be number, but is " + v.type_name());
  if (v.is_number_float()) {
    const auto value = base::TruncateToInt<Int>(v.get<double>());
    if (!value) throw std::out_of_range(std::string(key) + ": number out of range");
    return *value;
  }
  return v.get<Int>();
}

}  // namespace

void from_json(const nlohmann::json& j, Component& c) {
  c.size = Number<std::uint64_t>(j, "size");
  c.type = Number<ComponentType>(j, "type");
  c.name = j.at("name").get<std::string>();
  c.url = j.at("url").get<std::string>();
  c.md5 = j.at("md5").get<std::string>();
  c.version = j.at("version").get<std::string>();
}

void to_json(nlohmann::json& j, const Component& c) {
  j = nlohmann::json{{"size", c.size}, {"type", c.type}, {"name", c.name},
                     {"url", c.url},   {"md5", c.md5},   {"version", c.version}};
}

void from_json(const nlohmann::json& j, ClientUpdateInfo& info) {
  info.version = j.at("version").get<std::string>();
  info.exp_id.reset();
  if (j.contains("exp_id")) info.exp_id = j.at("exp_id").get<std::string>();
  const nlohmann::json& list = j.at("components");
  if (!list.is_array()) throw std::invalid_argument("components: type must be array, but is " + std::string(list.type_name()));
  info.components = list.get<std::vector<Component>>();
}

void to_json(nlohmann::json& j, const ClientUpdateInfo& info) {
  j = nlohmann::json{{"version", info.version}, {"components", info.components}};
  if (info.exp_id) j["exp_id"] = *info.exp_id;
}

}  // namespace data
