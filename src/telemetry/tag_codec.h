// The tag-typed binary encoding the telemetry collector speaks. Every value
// is preceded by a head naming its field tag and its type:
//   tag <= 14: one byte (tag << 4) | type; else 0xF0 | type, then the tag byte.
// Integers take the smallest type that holds them (0 has a type of its own),
// texts under 256 bytes a one-byte length, maps and lists an element count,
// structures a start and an end head. See the type table below.
//
// TagWriter appends to a byte string; DecodeFields reads a sequence of values
// into a tree and never reads past its input: every length and count is
// checked against the bytes left, and nesting is limited, so any input (a
// truncated answer, a hostile peer) ends in an error, never in a bad read.
// Pure code; thread-compatible.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telemetry {

enum class TagType : std::uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kShortText = 6,
  kLongText = 7,
  kMap = 8,
  kList = 9,
  kStructStart = 10,
  kStructEnd = 11,
  kZero = 12,
  kBytes = 13,
};

using StringMap = std::map<std::string, std::string>;

class TagWriter {
 public:
  void Int(std::uint8_t tag, std::int64_t value);
  void Text(std::uint8_t tag, std::string_view text);
  void Bytes(std::uint8_t tag, std::string_view bytes);
  void Map(std::uint8_t tag, const StringMap& map);            // text -> text
  // text -> text, each value passed through `transform` (when given) on the way out.
  void Map(std::uint8_t tag, const StringMap& map, std::string (*transform)(std::string_view));
  void BytesMap(std::uint8_t tag, const StringMap& map);       // text -> byte string
  // A list header; the caller writes `count` elements with tag 0 after it.
  void ListStart(std::uint8_t tag, std::int64_t count);
  void StructStart(std::uint8_t tag);
  void StructEnd();
  // The head alone, for callers that write a body of their own.
  void Head(std::uint8_t tag, TagType type);

  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BigEndian(std::uint64_t value, int bytes);
  std::string out_;
};

// One decoded value. Integers of every width (and the zero type) read as
// kInt64 with `number`; both text types as kShortText with `text`; byte
// strings as kBytes with `text`; maps as `entries` (key, value pairs in wire
// order); lists as `items`; structures as `items` (their fields).
struct TagEntry;

struct TagValue {
  std::uint8_t tag = 0;
  TagType type = TagType::kZero;
  std::int64_t number = 0;
  std::string text;
  std::vector<TagEntry> entries;
  std::vector<TagValue> items;

  // The field of a structure (or of a top-level sequence) with this tag.
  const TagValue* Field(std::uint8_t field_tag) const;
  bool IsInt() const { return type == TagType::kInt64; }
  bool IsText() const { return type == TagType::kShortText; }
  // A map whose keys and values are texts or byte strings, as a StringMap.
  std::optional<StringMap> AsStringMap() const;
};

// One key and value of a map. A named pair rather than std::pair, which may
// not be instantiated while TagValue is still incomplete.
struct TagEntry {
  TagValue key;
  TagValue value;
};

struct DecodeResult {
  std::vector<TagValue> fields;  // top-level values, in order
  std::string error;             // empty: the whole input was read
};

// Reads values until the input ends. A structure end at top level, a length,
// count or tag past the end, an unknown type or nesting deeper than 16 is an
// error (the values read before it stay in `fields`).
DecodeResult DecodeFields(std::string_view bytes);

// A top-level field list wrapped as a structure value, for Field lookups.
TagValue AsStruct(std::vector<TagValue> fields);

}  // namespace telemetry
