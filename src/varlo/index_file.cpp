/*
 * Converts a download's resume record to and from its index bytes, and derives the paths of the
 * temporary and index files from the target. Encoding puts the magic in front of compact JSON.
 * Decoding checks the magic first, then reads the members into a local record and hands it over
 * only when all of them were good, so a failed decode leaves the caller a default record.
 */
#include "varlo/index_file.h"

#include <nlohmann/json.hpp>

#include "base/json_fields.h"
#include "base/json_parse.h"

namespace varlo {

using nlohmann::json;

std::string EncodeIndex(const IndexRecord& r) {
  json slices = json::array();
  for (const IndexedSlice& s : r.slices) {
    slices.push_back({{"begin", s.begin}, {"capacity", s.capacity}, {"end", s.end}, {"index", s.index}});
  }
  // nlohmann's json keeps object members sorted by name, so the order written here does not
  // matter; a validator added later still lands after url.
  json object{{"content_md5", r.content_md5}, {"file_size", r.file_size},
              {"redirect_url", r.redirect_url}, {"slices", slices},
              {"target_tmp_file_path", r.target_tmp_file_path}, {"update_time", r.update_time},
              {"url", r.url}};
  if (!r.validator.empty()) object["validator"] = r.validator;
  // Replacement instead of an exception: a URL is not guaranteed to be UTF-8.
  return std::string(kIndexMagic) + object.dump(-1, ' ', false, json::error_handler_t::replace);
}

DecodedIndex DecodeIndex(std::string_view bytes) {
  DecodedIndex out;
  // A wrong or short magic returns the default result with no error text, unlike the failures
  // below, which carry one.
  if (bytes.size() < kIndexMagic.size() || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return out;
  try {
    const json j = base::ParseJson(bytes.substr(kIndexMagic.size()));
    IndexRecord r;
    r.content_md5 = base::RequireString(j, "content_md5");
    r.file_size = base::RequireNumber<std::int64_t>(j, "file_size");
    r.redirect_url = base::RequireString(j, "redirect_url");
    const json& slices = base::RequireMember(j, "slices");
    // Without this check an empty object would pass as a list of no slices, since looping over it
    // runs zero times.
    if (!slices.is_array()) throw std::invalid_argument("slices is not an array");
    for (const json& s : slices) {
      IndexedSlice slice;
      slice.begin = base::RequireNumber<std::int64_t>(s, "begin");
      slice.capacity = base::RequireNumber<std::int64_t>(s, "capacity");
      slice.end = base::RequireNumber<std::int64_t>(s, "end");
      // "index" has always been accepted as a number or a boolean.
      const json& index = base::RequireMember(s, "index");
      if (index.is_boolean()) {
        slice.index = index.get<bool>() ? 1 : 0;
      } else if (index.is_number()) {
        // Checked: a floating value beyond the integers is refused, not cast.
        slice.index = static_cast<std::int32_t>(base::NumberAs<std::int64_t>(index, "index"));
      } else {
        throw std::invalid_argument("index is not a number");
      }
      r.slices.push_back(slice);
    }
    r.target_tmp_file_path = base::RequireString(j, "target_tmp_file_path");
    r.update_time = base::RequireNumber<std::int64_t>(j, "update_time");
    r.url = base::RequireString(j, "url");
    // The one member that may be absent; the record's validator then stays empty.
    if (base::FindMember(j, "validator")) r.validator = base::RequireString(j, "validator");
    out.record = std::move(r);
    out.result = SUCCESSED;
  } catch (const std::exception& e) {
    out.error = e.what();
    out.result = INVALID_INDEX_FORMAT;
  }
  return out;
}

std::string TempFilePath(const std::string& target) { return target + ".varlo"; }

std::string IndexFilePath(const std::string& target) {
  // Windows targets use "\"; the host build's tests use "/".
  const size_t slash = target.find_last_of("\\/");
  if (slash == std::string::npos) return target + ".efdindex";
  const char separator = target[slash];
  std::string folder = target.substr(0, slash);
  const std::string name = target.substr(slash + 1);
  // The separator was cut off with the name and goes back on, unless the folder still ends in one:
  // "/f" has an empty folder and gives "/f.efdindex", while "a//f" keeps "a/" and gives
  // "a/f.efdindex".
  if (folder.empty() || folder.back() != separator) folder += separator;
  return folder + name + ".efdindex";
}

}  // namespace varlo
