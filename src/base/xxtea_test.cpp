/*
 * Pins XXTEA and Base64 output to known vectors and checks which damaged inputs are refused. The
 * vector test runs both ways through the chain of cipher and Base64, so a failing row can come
 * from either part. The separate Base64 test helps tell which one.
 */
#include "base/xxtea.h"

#include <gtest/gtest.h>

namespace {

// Vectors from the widely used xxtea byte-string libraries (the first is the
// example their documentation publishes; the others were produced with the
// xxtea-node package).
TEST(Xxtea, PublishedVectors) {
  const struct {
    std::string plain, key, base64;
  } cases[] = {
      {"Hello World! \xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\xAD\xE5\x9B\xBD\xEF\xBC\x81", "1234567890",
       "QncB1C0rHQoZ1eRiPM4dsZtRi9pNrp7sqvX76cFXvrrIHXL6"},
      {"a", "5d41402abc4b2a76b9719d911017c592", "K06NZsIMP4M="},
      {"abcd", "5d41402abc4b2a76b9719d911017c592", "gIYtSvdCn4E="},
      {"json_data {\"k\":1}", "5d41402abc4b2a76b9719d911017c592", "5O98XcvPphOHi73kpLgZrCAqgoGsimXu"},
      {"", "5d41402abc4b2a76b9719d911017c592", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Base64Encode(base::XxteaEncrypt(c.plain, c.key)), c.base64) << c.plain;
    const auto cipher = base::Base64Decode(c.base64);
    ASSERT_TRUE(cipher) << c.base64;
    // The empty row needs an engaged optional holding empty text here, since nullopt never equals
    // a string.
    EXPECT_EQ(base::XxteaDecrypt(*cipher, c.key), c.plain) << c.plain;
  }
}

TEST(Xxtea, DamagedCipherIsRefused) {
  const std::string key = "5d41402abc4b2a76b9719d911017c592";
  EXPECT_FALSE(base::XxteaDecrypt("abc", key));          // not whole words
  EXPECT_FALSE(base::XxteaDecrypt("abcd", key));         // a single word
  // Two whole words pass the shape check, so only the deciphered length word can cause this
  // refusal.
  EXPECT_FALSE(base::XxteaDecrypt(std::string(8, '\x7f'), key));  // nonsense length word
  const std::string cipher = base::XxteaEncrypt("some longer plain text here", key);
  EXPECT_FALSE(base::XxteaDecrypt(cipher, "another key....."));
}

TEST(Base64, Forms) {
  EXPECT_EQ(base::Base64Encode("f"), "Zg==");
  EXPECT_EQ(base::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base::Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(base::Base64Decode("Zm9vYg=="), "foob");
  // In order: length not a multiple of four, a lone symbol with only 6 bits, data after padding, a
  // character outside the alphabet, leading padding.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) EXPECT_FALSE(base::Base64Decode(bad)) << bad;
}

}  // namespace
