/*
 * Writes and reads a compact binary format in which each value starts with a head giving its tag
 * and type. TagWriter appends values to one buffer in call order, so a container is a start call
 * followed by its contents. Reader walks the bytes with a single position and builds a tree of
 * TagValue, folding the integer widths into one type and both text forms into another. Each read
 * step returns false on failure and the first error is kept, so a failure unwinds straight to
 * DecodeFields. Counts and nesting are checked against limits before they are acted on.
 */
#include "telemetry/tag_codec.h"

#include <limits>

namespace telemetry {

// Highest byte first: 0x1234 with 2 bytes is written as 12 34. Bits above the requested width are
// dropped.
void TagWriter::BigEndian(std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The type takes the low four bits and the tag the high four. A high half of 15 means that the tag
// follows in its own byte, so tag 3 takes one byte, while 15 and 200 take two.
void TagWriter::Head(std::uint8_t tag, TagType type) {
  const auto t = static_cast<std::uint8_t>(type);
  if (tag <= 14) {
    out_.push_back(static_cast<char>((tag << 4) | t));
  } else {
    out_.push_back(static_cast<char>(0xF0 | t));
    out_.push_back(static_cast<char>(tag));
  }
}

// Picks the narrowest signed width that holds the value. 0 is a head with no bytes after it, 127
// takes one byte, and 128 needs two (00 80) because one byte would read back as -128. The casts
// keep the low bytes of a negative number, so -1 is FF.
void TagWriter::Int(std::uint8_t tag, std::int64_t value) {
  if (value == 0) {
    Head(tag, TagType::kZero);
  } else if (value >= std::numeric_limits<std::int8_t>::min() && value <= std::numeric_limits<std::int8_t>::max()) {
    Head(tag, TagType::kInt8);
    BigEndian(static_cast<std::uint64_t>(value), 1);
  } else if (value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max()) {
    Head(tag, TagType::kInt16);
    BigEndian(static_cast<std::uint64_t>(value), 2);
  } else if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
    Head(tag, TagType::kInt32);
    BigEndian(static_cast<std::uint64_t>(value), 4);
  } else {
    Head(tag, TagType::kInt64);
    BigEndian(static_cast<std::uint64_t>(value), 8);
  }
}

// The length counts bytes, not characters. 255 bytes still use the one-byte length; 256 use four
// (00 00 01 00).
void TagWriter::Text(std::uint8_t tag, std::string_view text) {
  if (text.size() < 256) {
    Head(tag, TagType::kShortText);
    BigEndian(text.size(), 1);
  } else {
    Head(tag, TagType::kLongText);
    BigEndian(text.size(), 4);
  }
  out_.append(text);
}

void TagWriter::Bytes(std::uint8_t tag, std::string_view bytes) {
  Head(tag, TagType::kBytes);
  Head(0, TagType::kInt8);  // the element type of the byte list
  // Unlike in Text, the length is a value with its own head, so its width varies: an empty string
  // costs one byte here, and 300 costs three.
  Int(0, static_cast<std::int64_t>(bytes.size()));
  out_.append(bytes);
}

void TagWriter::Map(std::uint8_t tag, const StringMap& map) { Map(tag, map, nullptr); }

// The count is of pairs. Each pair is a key with tag 0 and a value with tag 1, and only the value
// goes through transform.
void TagWriter::Map(std::uint8_t tag, const StringMap& map, std::string (*transform)(std::string_view)) {
  Head(tag, TagType::kMap);
  Int(0, static_cast<std::int64_t>(map.size()));
  for (const auto& [key, value] : map) {
    Text(0, key);
    if (transform) {
      Text(1, transform(value));
    } else {
      Text(1, value);
    }
  }
}

// Same layout as Map, except that values are byte strings; AsStringMap reads either kind back.
void TagWriter::BytesMap(std::uint8_t tag, const StringMap& map) {
  Head(tag, TagType::kMap);
  Int(0, static_cast<std::int64_t>(map.size()));
  for (const auto& [key, value] : map) {
    Text(0, key);
    Bytes(1, value);
  }
}

// Writes only the head and the count. The caller must follow with exactly count values, because
// the reader takes that many and would otherwise swallow or misread what comes next.
void TagWriter::ListStart(std::uint8_t tag, std::int64_t count) {
  Head(tag, TagType::kList);
  Int(0, count);
}

// A structure carries no count: its fields run until StructEnd, so each start needs its end.
void TagWriter::StructStart(std::uint8_t tag) { Head(tag, TagType::kStructStart); }
void TagWriter::StructEnd() { Head(0, TagType::kStructEnd); }

// The first field with the tag wins and null means there is none. The pointer leads into items and
// is lost when that vector changes.
const TagValue* TagValue::Field(std::uint8_t field_tag) const {
  for (const TagValue& item : items) {
    if (item.tag == field_tag) return &item;
  }
  return nullptr;
}

// One entry that is not text or bytes on both sides rejects the whole map. Long text needs no case
// of its own, since the reader stores it as kShortText. For a repeated key the later value stays.
std::optional<StringMap> TagValue::AsStringMap() const {
  if (type != TagType::kMap) return std::nullopt;
  StringMap out;
  for (const auto& [key, value] : entries) {
    const bool key_ok = key.type == TagType::kShortText || key.type == TagType::kBytes;
    const bool value_ok = value.type == TagType::kShortText || value.type == TagType::kBytes;
    if (!key_ok || !value_ok) return std::nullopt;
    out[key.text] = value.text;
  }
  return out;
}

// Gives loose fields, such as those DecodeFields returns, the shape of a structure read from the
// input.
TagValue AsStruct(std::vector<TagValue> fields) {
  TagValue v;
  v.type = TagType::kStructStart;
  v.items = std::move(fields);
  return v;
}

namespace {

// Top-level values are at depth 0, so depth 16 is still read and 17 refused. The input decides how
// deep Body recurses, and this keeps that within the stack.
constexpr int kMaxDepth = 16;

// pos_ does not pass the end of in_: it moves only after Need or Count has shown that the bytes
// are there. A Reader that has failed is not read further.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool AtEnd() const { return pos_ >= in_.size(); }
  const std::string& error() const { return error_; }

  bool Fail(const std::string& why) {
    // Later failures keep the first message, whose position is closest to the cause.
    if (error_.empty()) error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }

  // Subtracting from the size cannot wrap, because pos_ stays within it, whereas pos_ + n could
  // for a huge n.
  bool Need(std::size_t n) { return in_.size() - pos_ >= n ? true : Fail("input ends"); }

  bool Unsigned(int bytes, std::uint64_t& out) {
    if (!Need(static_cast<std::size_t>(bytes))) return false;
    out = 0;
    // 01 2C gives 1, then 1 * 256 + 44 = 300. The cast to unsigned char keeps bytes from 80 up
    // from spreading sign bits over the result.
    for (int i = 0; i < bytes; ++i) out = (out << 8) | static_cast<unsigned char>(in_[pos_++]);
    return true;
  }

  bool Head(std::uint8_t& tag, TagType& type) {
    std::uint64_t b = 0;
    if (!Unsigned(1, b)) return false;
    type = static_cast<TagType>(b & 0x0F);
    tag = static_cast<std::uint8_t>(b >> 4);
    if (tag == 15) {
      std::uint64_t t = 0;
      if (!Unsigned(1, t)) return false;
      tag = static_cast<std::uint8_t>(t);
    }
    return true;
  }

  // An integer value (any width) with its head; used for counts and lengths.
  // It is read one level below the value it counts: a count written as a
  // nested value must not start the depth over (input that nests counts in
  // counts would otherwise recurse until the stack ran out).
  bool Count(std::int64_t& out, std::size_t min_bytes_each, int depth) {
    TagValue v;
    if (!Value(v, depth + 1)) return false;
    // Body has already turned each width, zero included, into kInt64.
    if (!v.IsInt()) return Fail("a count is not an integer");
    if (v.number < 0) return Fail("a negative count");
    // Every element takes at least `min_bytes_each` bytes: a count the input
    // cannot hold is refused before anything is reserved for it.
    if (min_bytes_each > 0 && static_cast<std::uint64_t>(v.number) > (in_.size() - pos_) / min_bytes_each) {
      // With 9 bytes left and 2 per entry the limit is 9 / 2 = 4, so a count of 5 ends here.
      // Dividing the bytes avoids the overflow that multiplying the count could cause.
      return Fail("a count larger than the bytes left");
    }
    out = v.number;
    return true;
  }

  bool Value(TagValue& v, int depth) {
    if (!Head(v.tag, v.type)) return false;
    return Body(v, depth);
  }

  // Expects tag and type already set by Head. It is separate from Value because the structure loop
  // has to look at a head before it knows whether a body follows.
  bool Body(TagValue& v, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    std::uint64_t u = 0;
    switch (v.type) {
      case TagType::kZero:
        v.type = TagType::kInt64;
        v.number = 0;
        return true;
      case TagType::kInt8:
        if (!Unsigned(1, u)) return false;
        // The narrow cast restores the sign: FF is read as 255 and becomes -1. The wider cases do
        // the same at their width.
        v.number = static_cast<std::int8_t>(u);
        v.type = TagType::kInt64;
        return true;
      case TagType::kInt16:
        if (!Unsigned(2, u)) return false;
        v.number = static_cast<std::int16_t>(u);
        v.type = TagType::kInt64;
        return true;
      case TagType::kInt32:
        if (!Unsigned(4, u)) return false;
        v.number = static_cast<std::int32_t>(u);
        v.type = TagType::kInt64;
        return true;
      case TagType::kInt64:
        if (!Unsigned(8, u)) return false;
        v.number = static_cast<std::int64_t>(u);
        return true;
      case TagType::kShortText:
      case TagType::kLongText: {
        if (!Unsigned(v.type == TagType::kShortText ? 1 : 4, u)) return false;
        // Must come before the copy: substr would quietly shorten a length past the end, and pos_
        // would then leave the input.
        if (!Need(u)) return false;
        v.text.assign(in_.substr(pos_, u));
        pos_ += u;
        v.type = TagType::kShortText;
        return true;
      }
      case TagType::kBytes: {
        std::uint8_t element_tag = 0;
        TagType element_type{};
        if (!Head(element_tag, element_type)) return false;
        if (element_type != TagType::kInt8) return Fail("a byte string of other elements");
        std::int64_t length = 0;
        // At one byte per element, Count has already proved that the whole string is there, so no
        // further check is needed.
        if (!Count(length, 1, depth)) return false;
        v.text.assign(in_.substr(pos_, static_cast<std::size_t>(length)));
        pos_ += static_cast<std::size_t>(length);
        return true;
      }
      case TagType::kMap: {
        std::int64_t count = 0;
        // Two heads are the least a pair can take, so the count is held to half the bytes left.
        if (!Count(count, 2, depth)) return false;  // a key and a value: one head each at least
        for (std::int64_t i = 0; i < count; ++i) {
          TagValue key, value;
          if (!Value(key, depth + 1) || !Value(value, depth + 1)) return false;
          v.entries.push_back({std::move(key), std::move(value)});
        }
        return true;
      }
      case TagType::kList: {
        std::int64_t count = 0;
        if (!Count(count, 1, depth)) return false;
        for (std::int64_t i = 0; i < count; ++i) {
          TagValue item;
          if (!Value(item, depth + 1)) return false;
          v.items.push_back(std::move(item));
        }
        return true;
      }
      case TagType::kStructStart:
        for (;;) {
          TagValue field;
          if (!Head(field.tag, field.type)) return false;
          // The end head is consumed and its tag ignored. Without a count this is the only
          // successful way out; input that stops early makes Head fail.
          if (field.type == TagType::kStructEnd) return true;
          if (!Body(field, depth + 1)) return false;
          v.items.push_back(std::move(field));
        }
      // Reached only where a value was expected, at the top level or in a list, map or count,
      // since a structure's own loop catches its end first.
      case TagType::kStructEnd:
        return Fail("a structure end outside a structure");
    }
    // The four type bits can hold numbers the enumeration does not name; they match no case and
    // arrive here.
    return Fail("unknown type " + std::to_string(static_cast<int>(v.type)));
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// On an error the fields read before it are still returned and the broken one is left out, so
// callers must look at error to know whether the list is complete. Empty input gives no fields and
// no error.
DecodeResult DecodeFields(std::string_view bytes) {
  DecodeResult result;
  Reader reader(bytes);
  while (!reader.AtEnd()) {
    TagValue v;
    if (!reader.Value(v, 0)) {
      result.error = reader.error();
      break;
    }
    result.fields.push_back(std::move(v));
  }
  return result;
}

}  // namespace telemetry
