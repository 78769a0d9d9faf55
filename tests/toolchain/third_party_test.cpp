// Proves that each third-party library links into this build and works the
// way the product uses it: on Windows these are the cross-built static
// libraries from the dependency cache, on the host Debian's own.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Small fixed inputs go through OpenSSL, zlib, SQLiteCpp and the JSON library and are compared
// with known results, while curl is only asked what it was built with. The tests share no state
// and need no files or network.
TEST(ThirdParty, CurlHasTls) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
#ifdef _WIN32
  // On Windows, TLS has to come from the system's Schannel; another backend would pass the check
  // above but fail here.
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
#endif
}

TEST(ThirdParty, CryptoComputesMd5) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest, &len, EVP_md5(), nullptr), 1);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    // High half first: the byte 0x90 gives "9", then "0".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ThirdParty, ZlibGzipRoundTrip) {
  const std::string text(10000, 'z');
  z_stream deflater{};
  // 15 is the window size in bits (32 KiB); adding 16 selects a gzip header and trailer instead of
  // zlib's.
  ASSERT_EQ(deflateInit2(&deflater, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Asked after deflateInit2, so the bound fits these settings and a single Z_FINISH call can
  // complete the stream.
  std::string packed(deflateBound(&deflater, text.size()), '\0');
  deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  deflater.avail_in = static_cast<uInt>(text.size());
  deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
  deflater.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
  packed.resize(deflater.total_out);
  deflateEnd(&deflater);
  ASSERT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // gzip magic
  ASSERT_LT(packed.size(), 200u);

  std::string unpacked(text.size(), '\0');
  uLongf out_len = static_cast<uLongf>(unpacked.size());
  z_stream inflater{};
  ASSERT_EQ(inflateInit2(&inflater, 15 + 16), Z_OK);
  inflater.next_in = reinterpret_cast<Bytef*>(packed.data());
  inflater.avail_in = static_cast<uInt>(packed.size());
  inflater.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  inflater.avail_out = static_cast<uInt>(out_len);
  // Z_STREAM_END also means that the gzip trailer's checksum and length matched.
  ASSERT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  inflateEnd(&inflater);
  EXPECT_EQ(unpacked, text);
}

TEST(ThirdParty, SqliteCppPreparedStatements) {
  // Declared before the statements, so it is destroyed after them; the in-memory data goes with
  // it.
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT)");
  SQLite::Statement insert(db, "INSERT INTO kv VALUES (?, ?)");
  insert.bind(1, "channel_id");
  // The quote and the SQL in this value must be stored as plain data, which binding ensures.
  insert.bind(2, "it's; DROP TABLE kv");
  EXPECT_EQ(insert.exec(), 1);
  SQLite::Statement query(db, "SELECT value FROM kv WHERE key = ?");
  query.bind(1, "channel_id");
  ASSERT_TRUE(query.executeStep());
  EXPECT_EQ(query.getColumn(0).getString(), "it's; DROP TABLE kv");
}

TEST(ThirdParty, JsonKeepsKeysInOrderAndCompact) {
  const auto value = nlohmann::json::parse(R"({"b": 1, "a": [true, null], "c": "\u5b89"})");
  EXPECT_EQ(value.dump(), "{\"a\":[true,null],\"b\":1,\"c\":\"\xE5\xAE\x89\"}");
}

}  // namespace
