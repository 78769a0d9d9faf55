/*
 * Checks the tag codec and the frames built on it from both ends. Literal byte strings pin what
 * TagWriter emits, and DecodeFields reads them back, then faces cut, altered and hostile input.
 * The later tests follow an event outward through EncodeRequestPackage, SealBody and Frame, and
 * back through Unframe, DecodeFields and OpenBody, with a test RSA key pair on the collector's
 * side. Some open a body with OpenSSL directly, since OpenBody would hide the gzip header and the
 * padding. Random plain texts come from fixed seeds, so a failure repeats.
 */
#include "telemetry/wire.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "support/collector_answer.h"
#include "support/rsa_key_pair.h"
#include "telemetry/tag_codec.h"

namespace telemetry {
namespace {

// Takes ints so that values above 0x7F can stand in a braced list without a cast; zero bytes are
// kept too.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A head byte holds the tag in its high four bits and the type in its low four: 0x36 is tag 3,
// type 6 (short text), and 0x10 0x01 is tag 1, type 0, value 1. Integers take the narrowest signed
// size that holds them, so 127 fits type 0 and 128 needs type 1. From tag 15 on, the high bits are
// 0xF and the tag follows in a byte of its own.
TEST(TagWriter, WritesEachTypeAsTheWireTableSays) {
  struct Case {
    const char* what;
    std::function<void(TagWriter&)> write;
    std::string expected;
  };
  const std::string long_text(256, 'x');
  const std::vector<Case> cases = {
      {"zero has a type of its own", [](TagWriter& w) { w.Int(0, 0); }, Bytes({0x0C})},
      {"1 in a byte", [](TagWriter& w) { w.Int(1, 1); }, Bytes({0x10, 0x01})},
      {"-1 in a byte", [](TagWriter& w) { w.Int(2, -1); }, Bytes({0x20, 0xFF})},
      {"127 is the last byte", [](TagWriter& w) { w.Int(0, 127); }, Bytes({0x00, 0x7F})},
      {"128 takes two", [](TagWriter& w) { w.Int(0, 128); }, Bytes({0x01, 0x00, 0x80})},
      {"-128 is a byte", [](TagWriter& w) { w.Int(0, -128); }, Bytes({0x00, 0x80})},
      {"-32768 takes two", [](TagWriter& w) { w.Int(0, -32768); }, Bytes({0x01, 0x80, 0x00})},
      {"32768 takes four", [](TagWriter& w) { w.Int(0, 32768); }, Bytes({0x02, 0x00, 0x00, 0x80, 0x00})},
      {"2^31 takes eight", [](TagWriter& w) { w.Int(3, 2147483648LL); },
       Bytes({0x33, 0, 0, 0, 0, 0x80, 0, 0, 0})},
      {"-2^31 is four", [](TagWriter& w) { w.Int(0, -2147483648LL); }, Bytes({0x02, 0x80, 0, 0, 0})},
      {"tag 14 fits the head", [](TagWriter& w) { w.Int(14, 5); }, Bytes({0xE0, 0x05})},
      {"tag 15 takes a second byte", [](TagWriter& w) { w.Int(15, 5); }, Bytes({0xF0, 0x0F, 0x05})},
      {"short text", [](TagWriter& w) { w.Text(3, "ab"); }, Bytes({0x36, 0x02, 'a', 'b'})},
      {"empty text", [](TagWriter& w) { w.Text(2, ""); }, Bytes({0x26, 0x00})},
      {"256 bytes are long text", [&](TagWriter& w) { w.Text(0, long_text); },
       Bytes({0x07, 0x00, 0x00, 0x01, 0x00}) + long_text},
      {"byte string", [](TagWriter& w) { w.Bytes(1, "xy"); }, Bytes({0x1D, 0x00, 0x00, 0x02, 'x', 'y'})},
      {"empty byte string", [](TagWriter& w) { w.Bytes(6, ""); }, Bytes({0x6D, 0x00, 0x0C})},
      {"map", [](TagWriter& w) { w.Map(5, {{"k", "v"}}); },
       Bytes({0x58, 0x00, 0x01, 0x06, 0x01, 'k', 0x16, 0x01, 'v'})},
      {"empty map", [](TagWriter& w) { w.Map(6, {}); }, Bytes({0x68, 0x0C})},
      {"list of one structure", [](TagWriter& w) { w.ListStart(4, 1); w.StructStart(0); w.Int(0, 0); w.StructEnd(); },
       Bytes({0x49, 0x00, 0x01, 0x0A, 0x0C, 0x0B})},
  };
  for (const auto& c : cases) {
    TagWriter w;
    c.write(w);
    EXPECT_EQ(w.bytes(), c.expected) << c.what;
    // And every case reads back without an error.
    EXPECT_EQ(DecodeFields(w.bytes()).error, "") << c.what;
  }
}

// The numbers sit at or just past the points where the integer size changes. Each is written under
// its own index, so tags 0 to 11 double as positions in the decoded list.
TEST(TagCodec, RoundTripsIntegersTextsMapsAndStructures) {
  const std::vector<std::int64_t> numbers = {0, 1, -1, 127, -128, 128, 32767, -32769, 2147483647, -2147483649LL,
                                             INT64_MAX, INT64_MIN};
  TagWriter w;
  for (std::size_t i = 0; i < numbers.size(); ++i) w.Int(static_cast<std::uint8_t>(i), numbers[i]);
  w.Text(20, std::string(300, 'q'));
  // The explicit length keeps the leading zero byte; built from the literal alone, the value would
  // be empty.
  w.BytesMap(21, {{"a", std::string("\0\1\2", 3)}});
  w.StructStart(22);
  w.Text(0, "inner");
  w.StructEnd();
  const DecodeResult r = DecodeFields(w.bytes());
  ASSERT_EQ(r.error, "");
  // Twelve numbers and three more make 15: the text, the map and the structure. The closing mark
  // and the inner text are not fields of the top level.
  ASSERT_EQ(r.fields.size(), numbers.size() + 3);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(r.fields[i].tag, i);
    EXPECT_EQ(r.fields[i].number, numbers[i]);
  }
  EXPECT_EQ(r.fields[numbers.size()].tag, 20);
  EXPECT_EQ(r.fields[numbers.size()].text, std::string(300, 'q'));
  EXPECT_EQ(r.fields[numbers.size() + 1].AsStringMap()->at("a"), std::string("\0\1\2", 3));
  EXPECT_EQ(r.fields[numbers.size() + 2].Field(0)->text, "inner");
}

TEST(TagCodec, DecoderStopsAtEveryTruncationAndNeverReadsPastItsInput) {
  const std::string package =
      EncodeRequestPackage("7KRD2ZPX4TNB8MHC", "yq_clck", {{"card_id", "installing_card"}, {"x", std::string(300, 'v')}}, 5);
  ASSERT_EQ(DecodeFields(package).error, "");
  // Only a cut between two of the package's 11 top-level fields reads
  // cleanly (as a shorter sequence): 10 such places; every other cut is an
  // error.
  int clean = 0;
  for (std::size_t n = 1; n < package.size(); ++n) {
    const std::string cut = package.substr(0, n);  // exactly n bytes: ASan sees any read past them
    const DecodeResult r = DecodeFields(cut);
    if (r.error.empty()) ++clean;
  }
  EXPECT_EQ(clean, 10);
  // Mutations: every byte set to a few telling values.
  for (std::size_t i = 0; i < package.size(); ++i) {
    // Whether a changed byte still decodes depends on where it falls, for example inside a text,
    // so the result is dropped; decoding must end without a crash or a sanitizer report.
    for (int v : {0x00, 0x0F, 0x7F, 0x80, 0xFF, 0x08, 0x09, 0x0A, 0x0D}) {
      std::string m = package;
      m[i] = static_cast<char>(v);
      (void)DecodeFields(m);
    }
  }
}

// The listed inputs announce more than they hold or break the grammar. In the first, 08 opens a
// map, 02 heads a four-byte count and 7F FF FF FF makes it 2147483647, with nothing behind it.
// Errors are matched by a part of their text, so that part has to survive a rewording.
TEST(TagCodec, HostileCountsAndLengthsAreErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"map count past the bytes left", Bytes({0x08, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}), "count larger"},
      {"list count past the bytes left", Bytes({0x09, 0x01, 0x10, 0x00}), "count larger"},
      {"text length past the end", Bytes({0x06, 0x05, 'a'}), "input ends"},
      {"long text length past the end", Bytes({0x07, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), "input ends"},
      {"byte string length past the end", Bytes({0x0D, 0x00, 0x00, 0x40, 'a'}), "count larger"},
      {"negative count", Bytes({0x08, 0x00, 0xFF}), "negative"},
      {"structure end at top level", Bytes({0x0B}), "structure end"},
      {"unknown type", Bytes({0x04}), "unknown type"},
      {"byte string of ints", Bytes({0x0D, 0x01, 0x0C}), "other elements"},
      {"unclosed structure", Bytes({0x0A, 0x0C}), "input ends"},
      {"head cut after 0xF_", Bytes({0xF0}), "input ends"},
  };
  for (const auto& c : cases) {
    const DecodeResult r = DecodeFields(c.bytes);
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
  }
  // Forty structures opened and none closed: the depth limit has to be met before the input runs
  // out, or the error would be the one for an unclosed structure.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += Bytes({0x0A});
  EXPECT_NE(DecodeFields(deep).error.find("too deep"), std::string::npos);
  // A map's count written as another map, whose count is a map, and so on:
  // the counts nest too and are held to the same depth.
  const std::string counts_in_counts(200000, '\x08');
  EXPECT_NE(DecodeFields(counts_in_counts).error.find("too deep"), std::string::npos);
}

// Each character is replaced by itself, so CR LF gives two blanks, not one. Bytes outside ASCII
// pass unchanged, which makes this narrower than URL escaping.
TEST(Wire, EscapesTheCollectorsSeparators) {
  EXPECT_EQ(EscapeValue("a=b&c"), "a%3Db%26c");
  EXPECT_EQ(EscapeValue("1+1|2\r\n"), "1%2B1%7C2  ");
  EXPECT_EQ(EscapeValue("中文 ok"), "中文 ok");
}

TEST(Wire, RequestPackageHoldsTheEventRecord) {
  const std::string package = EncodeRequestPackage(
      "7KRD2ZPX4TNB8MHC", "yq_imp", {{"event_time", "1700000000123"}, {"v", "a=b&c"}}, 42);
  DecodeResult r = DecodeFields(package);
  ASSERT_EQ(r.error, "");
  const TagValue top = AsStruct(std::move(r.fields));
  EXPECT_EQ(top.Field(0)->number, 2);
  EXPECT_EQ(top.Field(1)->text, "7KRD2ZPX4TNB8MHC");
  EXPECT_EQ(top.Field(3)->text, "1.1.2.3");
  EXPECT_EQ(top.Field(10)->text, "win");
  ASSERT_EQ(top.Field(4)->items.size(), 1u);
  const TagValue& record = top.Field(4)->items[0];
  EXPECT_EQ(record.type, TagType::kStructStart);
  EXPECT_EQ(record.Field(3)->text, "yq_imp");
  EXPECT_EQ(record.Field(5)->AsStringMap()->at("v"), "a%3Db%26c");
  EXPECT_EQ(record.Field(7)->number, 1700000000123LL);
  EXPECT_EQ(record.Field(8)->number, 1);
  // Without a readable "event_time" the fallback stands in.
  for (const StringMap& params : {StringMap{}, StringMap{{"event_time", ""}}, StringMap{{"event_time", "abc"}},
                                  StringMap{{"event_time", "-"}}}) {
    // No entry, an empty text, letters and a lone minus sign: none yields a number, so the
    // fallback 42 has to appear under the record's tag 7.
    DecodeResult r2 = DecodeFields(EncodeRequestPackage("k", "e", params, 42));
    ASSERT_EQ(r2.error, "");
    EXPECT_EQ(AsStruct(std::move(r2.fields)).Field(4)->items[0].Field(7)->number, 42)
        << (params.empty() ? "none" : params.begin()->second);
  }
}

// The collector inflates the deciphered body as gzip (header 1f 8b), not as
// a raw or zlib stream.
TEST(Wire, SealedBodyIsGzip) {
  const std::string key = "0123456789ABCDEF";
  const std::string plain(3000, 'z');
  const auto body = SealBody(plain, key);
  ASSERT_TRUE(body);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k);
  std::string raw(body->size(), '\0');
  int n1 = 0, n2 = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(raw.data()), &n1,
                              reinterpret_cast<const unsigned char*>(body->data()), static_cast<int>(body->size())),
            1);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(raw.data()) + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  // DecryptFinal has checked and dropped the padding; n1 + n2 bytes are left, the gzip stream
  // alone.
  raw.resize(static_cast<std::size_t>(n1 + n2));
  ASSERT_GE(raw.size(), 18u);
  EXPECT_EQ(raw.substr(0, 3), Bytes({0x1f, 0x8b, 0x08}));
  EXPECT_LT(raw.size(), plain.size());
}

// The limit is inclusive: 10000 bytes pass a limit of 10000 and fail one of 9999. The sealed body
// stays under 200 bytes, so its size gives no warning and the check has to count inflated bytes.
TEST(Wire, AnAnswerThatInflatesPastItsLimitIsRefused) {
  const std::string key = "0123456789ABCDEF";
  const std::string plain(10000, 'a');  // a few dozen bytes sealed
  const auto body = SealBody(plain, key);
  ASSERT_TRUE(body);
  EXPECT_LT(body->size(), 200u);
  EXPECT_EQ(OpenBody(*body, key, plain.size()), plain);
  EXPECT_FALSE(OpenBody(*body, key, plain.size() - 1));
  EXPECT_FALSE(OpenBody(*body, key, 100));
}

// The length field counts the whole frame: 14 bytes of payload and 4 of overhead give 18, stored
// as 00 12. The deltas turn it into 17, 19 and 274 (01 12); the last alters the high byte alone,
// so a reader that looked just at the low one would be caught.
TEST(Wire, AFrameWhoseLengthFieldDisagreesIsRefused) {
  const std::string frame = *Frame("socket package");
  ASSERT_TRUE(Unframe(frame));
  EXPECT_EQ(*Unframe(frame), "socket package");
  for (const int delta : {-1, +1, +256}) {
    std::string bent = frame;
    const int length = ((static_cast<unsigned char>(bent[0]) << 8) | static_cast<unsigned char>(bent[1])) + delta;
    bent[0] = static_cast<char>((length >> 8) & 0xFF);
    bent[1] = static_cast<char>(length & 0xFF);
    EXPECT_FALSE(Unframe(bent)) << delta;
  }
  EXPECT_FALSE(Unframe(frame + "x"));
  EXPECT_FALSE(Unframe(frame.substr(0, frame.size() - 1)));
}

// A body whose gzip form is a multiple of 16 bytes still gets a whole block
// of padding (16 bytes of 16).
TEST(Wire, PaddingAlwaysAddsAtLeastOneByte) {
  const std::string key = "0123456789ABCDEF";
  // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the gzip
  // size grows with n and soon meets a multiple of 16.
  std::mt19937 rng(7);
  bool found_edge = false;
  for (int n = 1; n < 400 && !found_edge; ++n) {
    std::string plain;
    for (int i = 0; i < n; ++i) plain.push_back(static_cast<char>(rng()));
    auto body = SealBody(plain, key);
    ASSERT_TRUE(body);
    ASSERT_EQ(body->size() % 16, 0u);
    // Decipher without removing the padding to see it.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k);
    // With padding off, DecryptFinal neither checks nor strips it, so raw keeps the full size of
    // the body and its last byte can be read.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string raw(body->size(), '\0');
    int n1 = 0, n2 = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(raw.data()), &n1,
                      reinterpret_cast<const unsigned char*>(body->data()), static_cast<int>(body->size()));
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(raw.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    // The last byte is the pad length: 33 bytes of gzip need 15 to reach 48, while 32 bytes get 16
    // and also reach 48.
    const int pad = static_cast<unsigned char>(raw.back());
    ASSERT_GE(pad, 1);
    ASSERT_LE(pad, 16);
    for (int i = 0; i < pad; ++i) ASSERT_EQ(static_cast<unsigned char>(raw[raw.size() - 1 - i]), pad);
    if (pad == 16) found_edge = true;
    EXPECT_EQ(OpenBody(*body, key), plain);
  }
  EXPECT_TRUE(found_edge) << "no body of a whole number of blocks among the lengths tried";
}

using KeyPair = test_support::RsaKeyPair;

TEST(Wire, SessionKeyIsHexOfTheRandomBytesAndOpensWithThePrivateKey) {
  KeyPair pair;
  auto session = MakeSessionKey(std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), pair.public_pem);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->key, "0123456789ABCDEF");
  // 128 bytes of RSA output in Base64: 43 groups of three, the last one padded, times four
  // characters is 172.
  EXPECT_EQ(session->encrypted_b64.size(), 172u);
  EXPECT_EQ(pair.Decrypt(session->encrypted_b64), "0123456789ABCDEF");
  EXPECT_FALSE(MakeSessionKey("short", pair.public_pem));
  EXPECT_FALSE(MakeSessionKey("12345678", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"));
}

// Plays the collector: take off the frame, read the protocol map, check the session key recovered
// with the private key, then open the body.
TEST(Wire, PackedFrameOpensBackToTheEvent) {
  KeyPair pair;
  const SessionKey session = *MakeSessionKey("abcdefgh", pair.public_pem);
  const PackResult packed = Pack("7KRD2ZPX4TNB8MHC", "yq_clck", {{"card_id", "x"}}, 9, session);
  ASSERT_EQ(packed.error, "");
  auto inner = Unframe(packed.content);
  ASSERT_TRUE(inner);
  EXPECT_EQ(packed.content.substr(packed.content.size() - 2), "\r\n");
  DecodeResult socket = DecodeFields(*inner);
  ASSERT_EQ(socket.error, "");
  const TagValue sp = AsStruct(std::move(socket.fields));
  const StringMap head = *sp.Field(0)->AsStringMap();
  EXPECT_EQ(head.at("cmd"), "request_v2");
  EXPECT_EQ(head.at("encr_type"), "rsapost");
  EXPECT_EQ(head.at("kbp_version"), "3.0");
  EXPECT_EQ(pair.Decrypt(head.at("vex_key")), session.key);
  auto plain = OpenBody(sp.Field(1)->text, session.key);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, EncodeRequestPackage("7KRD2ZPX4TNB8MHC", "yq_clck", {{"card_id", "x"}}, 9));
}

// Random bytes gain nothing from gzip, so 70000 of them stay above the 65535 that a two-byte
// length can hold. A wrapped length would declare a much shorter frame; Pack has to return an
// error and no content.
TEST(Wire, AnEventTooLargeForOneFrameIsRefusedNotWrapped) {
  KeyPair pair;
  const SessionKey session = *MakeSessionKey("abcdefgh", pair.public_pem);
  std::mt19937 rng(1);
  std::string noise;
  for (int i = 0; i < 70000; ++i) noise.push_back(static_cast<char>(rng()));  // does not compress
  const PackResult packed = Pack("k", "big", {{"noise", noise}}, 1, session);
  EXPECT_EQ(packed.content, "");
  EXPECT_NE(packed.error.find("more than one frame holds"), std::string::npos) << packed.error;
  // The largest payload is 65535 - 4 = 65531 bytes; one more is refused, and exactly that many
  // fill the frame to 65535.
  EXPECT_FALSE(Frame(std::string(kMaxFrame - kFrameOverhead + 1, 'x')));
  EXPECT_EQ(Frame(std::string(kMaxFrame - kFrameOverhead, 'x'))->size(), kMaxFrame);
}

using test_support::CollectorAnswer;

TEST(Wire, ResponsesAreReadAsTheUploadDecides) {
  const std::string key = "FEDCBA9876543210";
  EXPECT_EQ(ReadResponse("", key).verdict, ResponseVerdict::kEmpty);
  EXPECT_EQ(ReadResponse(CollectorAnswer(key, 0), key).verdict, ResponseVerdict::kAccepted);
  EXPECT_EQ(ReadResponse(CollectorAnswer(key, 7), key).result, 7);
  EXPECT_EQ(ReadResponse(CollectorAnswer(key, -1), key).verdict, ResponseVerdict::kRejected);
  // Only -1 is a refusal; another negative result is an answer like any other.
  EXPECT_EQ(ReadResponse(CollectorAnswer(key, -2), key).verdict, ResponseVerdict::kAccepted);
  EXPECT_EQ(ReadResponse(CollectorAnswer(key, -2), key).result, -2);
  struct Bad {
    const char* what;
    std::string bytes;
  };
  // The damaged answers carry -1 so that a reader which overlooked the damage would say kRejected,
  // which the check below tells apart from kUnreadable.
  std::string longer = CollectorAnswer(key, -1) + "xx";  // longer than its length field declares
  std::string cut = CollectorAnswer(key, -1).substr(0, 20);
  std::string wrong_key = CollectorAnswer("0000000000000000", -1);
  const std::vector<Bad> bad = {
      {"garbage", "not a frame at all"},
      {"longer than declared", longer},
      {"cut", cut},
      {"another key", wrong_key},
      {"envelope length past its buffer", CollectorAnswer(key, -1, +10)},
      {"envelope length short of its buffer", CollectorAnswer(key, -1, -3)},
  };
  for (const auto& b : bad) {
    const ResponseReading r = ReadResponse(b.bytes, key);
    EXPECT_EQ(r.verdict, ResponseVerdict::kUnreadable) << b.what;
    EXPECT_NE(r.error, "") << b.what;
  }
}

}  // namespace
}  // namespace telemetry
