// The release the update-information service offers: version, optional
// experiment id and the component list, with their JSON forms (members in
// byte order of their keys, as nlohmann::json keeps them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace data {

using ComponentType = std::int32_t;
// Component types the installer treats differently (the filter in
// install/comp_info.cpp; engine events).
inline constexpr ComponentType kComponentStoreClient = 1;
inline constexpr ComponentType kComponentEngine = 2;
inline constexpr ComponentType kComponentEngineExtra = 3;
inline constexpr ComponentType kComponentType4 = 4;

struct Component {
  std::uint64_t size = 0;
  ComponentType type = 0;
  std::string name;
  std::string url;
  std::string md5;
  std::string version;
};

struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;
};

// Reading needs every key of a component ("size" and "type" any number,
// floating ones truncated) and "version" and "components" of the release;
// throws nlohmann::json exceptions (or std::out_of_range) otherwise.
void from_json(const nlohmann::json& j, Component& c);
void to_json(nlohmann::json& j, const Component& c);
void from_json(const nlohmann::json& j, ClientUpdateInfo& info);
void to_json(nlohmann::json& j, const ClientUpdateInfo& info);

}  // namespace data
