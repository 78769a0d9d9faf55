/*
 * Pins the byte format of the resume index and the way back from bytes to record. Most cases start
 * from the record Sample() builds, change a field, encode it and compare either the text or the
 * decoded record. Broken inputs are checked for both the result code and whether an error text
 * comes with it. The path helpers and the table of result names are covered at the end.
 */
#include "varlo/index_file.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A file of 15728641 bytes in two slices that meet without a gap. Ends are inclusive, so the first
// is complete at 10485759 - 0 + 1 = 10485760 bytes, and the second, with 1024 bytes so far, ends
// at file size - 1 = 15728640.
varlo::IndexRecord Sample() {
  return {"rL0Y20zC+Fzt72VPzMSk2A==", 15728641, "https://cdn/redirected/engine.7z",
          {{0, 10485760, 10485759, 1}, {10485760, 1024, 15728640, 2}},
          "C:\\ZentrovaData\\Component\\engine.7z.varlo", 1765600000, "https://cdn/engine.7z", ""};
}

// Compares the whole text, so a change in member order, spacing or escaping fails here. The
// doubled backslashes sit in a raw string: they are the JSON escapes as written to the index. The
// validator is empty in this record, hence no such member.
TEST(IndexFile, ExactBytes) {
  EXPECT_EQ(varlo::EncodeIndex(Sample()),
            "VARLO:EASY-FILE-DOWNLOAD(2.0)"
            R"({"content_md5":"rL0Y20zC+Fzt72VPzMSk2A==","file_size":15728641,)"
            R"("redirect_url":"https://cdn/redirected/engine.7z",)"
            R"("slices":[{"begin":0,"capacity":10485760,"end":10485759,"index":1},)"
            R"({"begin":10485760,"capacity":1024,"end":15728640,"index":2}],)"
            R"("target_tmp_file_path":"C:\\ZentrovaData\\Component\\engine.7z.varlo",)"
            R"("update_time":1765600000,"url":"https://cdn/engine.7z"})");
}

// The server's validator is the last member, and only when there is one.
TEST(IndexFile, ValidatorAfterTheUrl) {
  auto record = Sample();
  record.validator = "\"5d41402abc4b2a76\"";
  const std::string bytes = varlo::EncodeIndex(record);
  // The quotes belong to the entity tag itself, so they appear escaped in the JSON and must
  // survive decoding.
  const std::string tail = R"(,"url":"https://cdn/engine.7z","validator":"\"5d41402abc4b2a76\""})";
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(varlo::DecodeIndex(bytes).record, record);
}

TEST(IndexFile, RoundTripAndUnknownSize) {
  auto record = Sample();
  EXPECT_EQ(varlo::DecodeIndex(varlo::EncodeIndex(record)).record, record);
  record.file_size = -1;
  // One open-ended slice: end stays -1 while capacity still counts the 777 bytes present, and both
  // must come back unchanged.
  record.slices = {{0, 777, -1, 0}};
  const auto decoded = varlo::DecodeIndex(varlo::EncodeIndex(record));
  EXPECT_EQ(decoded.result, varlo::SUCCESSED);
  EXPECT_EQ(decoded.record, record);
}

// A server may redirect to an address that is not UTF-8: the index is still
// written (the bad bytes replaced), and it reads back.
TEST(IndexFile, ARedirectThatIsNotUtf8IsSaved) {
  auto record = Sample();
  record.redirect_url = "https://cdn/\xff\xfe/engine.7z";
  std::string bytes;
  ASSERT_NO_THROW(bytes = varlo::EncodeIndex(record));
  const auto decoded = varlo::DecodeIndex(bytes);
  ASSERT_EQ(decoded.result, varlo::SUCCESSED);
  // The bytes FF and FE are replaced one by one, each by U+FFFD (EF BF BD). This field therefore
  // does not round-trip, while the url and slices below do.
  EXPECT_EQ(decoded.record.redirect_url, "https://cdn/\xEF\xBF\xBD\xEF\xBF\xBD/engine.7z");
  EXPECT_EQ(decoded.record.url, record.url);
  EXPECT_EQ(decoded.record.slices, record.slices);
}

TEST(IndexFile, UnusableIndexes) {
  // 29 is the length of the magic, so this leaves just the JSON object, ready to go behind another
  // magic or to be cut short.
  const std::string body = varlo::EncodeIndex(Sample()).substr(29);
  const std::string magic(varlo::kIndexMagic);
  // The last field separates two kinds of failure: a missing or different magic gives no error
  // text, while a parse or type error in the JSON behind a correct magic does.
  const struct {
    const char* name;
    std::string bytes;
    bool has_error_text;
  } cases[] = {
      {"empty", "", false},
      {"shorter than the magic", "VARLO:EASY", false},
      {"other magic", "VARLO:EASY-FILE-DOWNLOAD(1.0)" + body, false},
      {"magic only", magic, true},
      {"truncated JSON", magic + body.substr(0, body.size() / 2), true},
      {"missing url", magic + R"({"content_md5":"","file_size":1,"redirect_url":"","slices":[],"target_tmp_file_path":"t","update_time":1})", true},
      {"string size", magic + R"({"content_md5":"","file_size":"1","redirect_url":"","slices":[],"target_tmp_file_path":"t","update_time":1,"url":"u"})", true},
      {"slices not an array", magic + R"({"content_md5":"","file_size":1,"redirect_url":"","slices":{},"target_tmp_file_path":"t","update_time":1,"url":"u"})", true},
      {"index a string", magic + R"({"content_md5":"","file_size":1,"redirect_url":"","slices":[{"begin":0,"capacity":0,"end":0,"index":"1"}],"target_tmp_file_path":"t","update_time":1,"url":"u"})", true},
      // Converting such a number to an integer was undefined behaviour.
      {"index beyond any integer", magic + R"({"content_md5":"","file_size":1,"redirect_url":"","slices":[{"begin":0,"capacity":0,"end":0,"index":7.7e31}],"target_tmp_file_path":"t","update_time":1,"url":"u"})", true},
  };
  for (const auto& c : cases) {
    const auto decoded = varlo::DecodeIndex(c.bytes);
    EXPECT_EQ(decoded.result, varlo::INVALID_INDEX_FORMAT) << c.name;
    EXPECT_EQ(!decoded.error.empty(), c.has_error_text) << c.name;
  }
  // A JSON true is accepted where an integer is expected and reads as 1, unlike the string "1" in
  // the table above.
  const auto boolean = varlo::DecodeIndex(magic + R"({"content_md5":"","file_size":1,"redirect_url":"","slices":[{"begin":0,"capacity":0,"end":0,"index":true}],"target_tmp_file_path":"t","update_time":1,"url":"u"})");
  ASSERT_EQ(boolean.result, varlo::SUCCESSED) << boolean.error;
  EXPECT_EQ(boolean.record.slices.at(0).index, 1);
}

// Both suffixes are appended to the full name, so "engine.7z" keeps its own extension. The last
// case shows that a network share path keeps its leading double backslash.
TEST(IndexFile, Paths) {
  EXPECT_EQ(varlo::TempFilePath("C:\\Data\\Component\\engine.7z"), "C:\\Data\\Component\\engine.7z.varlo");
  EXPECT_EQ(varlo::IndexFilePath("C:\\Data\\Component\\engine.7z"), "C:\\Data\\Component\\engine.7z.efdindex");
  EXPECT_EQ(varlo::IndexFilePath("\\\\server\\share\\f.bin"), "\\\\server\\share\\f.bin.efdindex");
}

TEST(Result, NamesAreTheTable) {
  // The set drops duplicates, so 34 entries mean that the codes 0 to 33 have distinct names. Two
  // codes sharing a name would make it smaller.
  std::set<std::string_view> names;
  for (int i = 0; i < varlo::kResultCount; ++i) names.insert(varlo::ResultName(i));
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(varlo::ResultName(varlo::SUCCESSED), "SUCCESSED");
  EXPECT_EQ(varlo::ResultName(varlo::SLICE_DOWNLOAD_FAILED), "SLICE_DOWNLOAD_FAILED");
  EXPECT_EQ(varlo::ResultName(33), "NOT_CLEARLY_RESULT");
  // 34 is the first code past the table and -1 lies before it; both get the fallback name.
  EXPECT_EQ(varlo::ResultName(34), "UNKNOWN_RESULT");
  EXPECT_EQ(varlo::ResultName(-1), "UNKNOWN_RESULT");
}

}  // namespace
