/*
 * Pins the signing results to fixed inputs, so they depend on neither the clock, the device nor
 * the built-in key. Known values fix the hash and the nonce, and further cases cover header order,
 * nonce range and replacing the key.
 */
#include "net/request_signing.h"

#include <gtest/gtest.h>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kDevice = "5d41402abc4b2a76b9719d911017c592";

TEST(SignRequestHeaders, KnownValues) {
  // Expected values computed outside this code base (Python hashlib and the
  // generator's formula) for t = 1700000000.123 s.
  net::SignedHeaders h;
  net::SignRequestHeaders("{\"a\":1}", {1700000000123ull, kDevice, kKey}, h);
  EXPECT_EQ(h["Zor-Access-Nonce: "], "128462");
  EXPECT_EQ(h["Zor-Access-Signature: "], "c14bfcbff0a05ba6a8bd2224864411b4");
  EXPECT_EQ(h["Zor-Access-Timestamp: "], "1700000000123");
  EXPECT_EQ(h["Zor-Access-Requestid: "], kDevice + "-1700000000123");
  EXPECT_EQ(h["Zor-Access-Guid: "], kDevice);
  EXPECT_EQ(h["Zor-Access-Businessid: "], "zntv");
  EXPECT_EQ(h["Content-Type: "], "application/json");
}

TEST(SignRequestHeaders, WireOrderAndNonceBySecond) {
  net::SignedHeaders a, b, c;
  net::SignRequestHeaders("x", {1700000000001ull, kDevice, kKey}, a);
  // 1700000000001 and 1700000000999 ms both divide down to second 1700000000 and so give one seed;
  // 1700000001000 ms is the next second and gives another.
  net::SignRequestHeaders("y", {1700000000999ull, kDevice, kKey}, b);
  net::SignRequestHeaders("x", {1700000001000ull, kDevice, kKey}, c);
  EXPECT_EQ(a["Zor-Access-Nonce: "], b["Zor-Access-Nonce: "]);  // same second, same nonce
  EXPECT_EQ(c["Zor-Access-Nonce: "], "128466");
  std::vector<std::string> order;
  for (const auto& [name, value] : a) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"Content-Type: ", "Zor-Access-Businessid: ", "Zor-Access-Guid: ",
                                             "Zor-Access-Nonce: ", "Zor-Access-Requestid: ",
                                             "Zor-Access-Signature: ", "Zor-Access-Timestamp: "}));
  // Covers the zero seed and one above the signed 32-bit maximum.
  for (std::uint32_t s : {0u, 1u, 4000000000u}) {
    net::SignedHeaders h;
    net::SignRequestHeaders("", {s * 1000ull, kDevice, kKey}, h);
    const int nonce = std::stoi(h["Zor-Access-Nonce: "]);
    EXPECT_GE(nonce, 100000);
    // 100000 plus the generator's largest value, 32767.
    EXPECT_LE(nonce, 132767);
  }
}

TEST(SigningKey, BuildSettingCanBeReplaced) {
  const std::string built_in = net::SigningKey();
  EXPECT_EQ(built_in.size(), 32u);
  net::SetSigningKey(kKey);
  EXPECT_EQ(net::SigningKey(), kKey);
  // The key is global to the process, so the built-in one is restored for later tests.
  net::SetSigningKey(built_in);
}

}  // namespace
