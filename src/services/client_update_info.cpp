/*
 * Converts the offered release and its components between JSON and the structs; nlohmann::json
 * finds these overloads by argument type. Reading a release runs the component overload on each
 * list element, so one component that does not read rejects the whole release. Members are
 * assigned as they are read, so after an exception the target may be partly filled.
 */
#include "services/client_update_info.h"

#include <stdexcept>

#include "base/json_fields.h"

namespace data {

namespace {

// The name becomes "<component folder>\<name>.7z" and "<data>\Component\<name>":
// it must be one plain path segment, or an answer could place files anywhere.
bool PlainFileName(const std::string& name) {
  // The two dot names hold no forbidden character, but they mean the folder itself and its parent.
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

void from_json(const nlohmann::json& j, Component& c) {
  c.size = base::RequireNumber<std::uint64_t>(j, "size");
  c.type = base::RequireNumber<ComponentType>(j, "type");
  c.name = base::RequireString(j, "name");
  if (!PlainFileName(c.name)) throw std::invalid_argument("name: not a plain file name: " + c.name);
  c.url = base::RequireString(j, "url");
  c.md5 = base::RequireString(j, "md5");
  c.version = base::RequireString(j, "version");
}

void to_json(nlohmann::json& j, const Component& c) {
  j = nlohmann::json{{"size", c.size}, {"type", c.type}, {"name", c.name},
                     {"url", c.url},   {"md5", c.md5},   {"version", c.version}};
}

void from_json(const nlohmann::json& j, ClientUpdateInfo& info) {
  info.version = base::RequireString(j, "version");
  // Clears an id left over from an earlier use of the same object.
  info.exp_id.reset();
  if (base::FindMember(j, "exp_id")) info.exp_id = base::RequireString(j, "exp_id");
  const nlohmann::json& list = base::RequireMember(j, "components");
  if (!list.is_array()) throw std::invalid_argument("components: type must be array, but is " + std::string(list.type_name()));
  info.components = list.get<std::vector<Component>>();
}

void to_json(nlohmann::json& j, const ClientUpdateInfo& info) {
  j = nlohmann::json{{"version", info.version}, {"components", info.components}};
  if (info.exp_id) j["exp_id"] = *info.exp_id;
}

}  // namespace data
