/*
 * Checks the packet's exact wire text, what the reader accepts and refuses, the order of the
 * filter's checks, the client names and the GUID text. The packet tests run on a fixture that
 * replaces the process facts with fixed values, so that a new packet always serializes to the same
 * bytes. The facts are shared by the whole process, so the fixture clears them after each test;
 * the plain tests at the end rely on that to reach the random GUID source.
 */
#include "ipc/packet.h"
#include "base/format.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

class PacketTest : public testing::Test {
 protected:
  void SetUp() override {
    // Elevated, process 4242, a constant GUID and a constant time: these reappear literally in the
    // expected wire text and as the receiver's own process id in the filter test.
    ipc::SetProcessFacts({true, 4242, "ZentrovaInstaller.exe", [] { return std::string("GUID-1"); },
                          [] { return std::uint64_t{1700000000000000}; }});
  }
  // Without this reset NewGuidText would keep returning "GUID-1", and the Guid test, which expects
  // 36 characters and two different results, would fail.
  void TearDown() override { ipc::SetProcessFacts({}); }
};

TEST_F(PacketTest, NewPacketAndItsWireForm) {
  ipc::IpcPacket p(10008, 20001, 80001, json{{"state", 3}}, false);
  const std::string wire = p.Serialize();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), '\0');
  // The last byte is the zero and is cut off before comparing. The members are expected in
  // alphabetical order, not in the order ToJson assigns them.
  EXPECT_EQ(wire.substr(0, wire.size() - 1),
            R"({"data":{"state":3},"from":10008,"from_process_id":4242,"handle_self_ipc":false,"msg_id":80001,)"
            R"("send_time_us":1700000000000000,"to":20001,"to_process_id":0,"uac":true,"unique_id":"GUID-1"})");
  const auto back = ipc::IpcPacket::Parse(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToJson(), p.ToJson());
  EXPECT_FALSE(back->response_channel);
}

TEST_F(PacketTest, ReadingKeepsAbsentMembersAbsent) {
  // The zero is added as a single char, because a string literal would end at it. The text behind
  // it would make the JSON invalid if the reader did not stop there.
  const auto p = ipc::IpcPacket::Parse(std::string(R"({"from":1,"to":2,"msg_id":3})") + '\0' + "garbage after zero");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->from, 1);
  EXPECT_TRUE(p->data.is_null());
  EXPECT_FALSE(p->uac || p->handle_self_ipc || p->send_time_us || p->unique_id || p->from_process_id ||
               p->to_process_id || p->response_channel);
  // Only "data" is added on writing, as null; no default values appear for the other missing
  // members.
  EXPECT_EQ(p->Serialize(), std::string(R"({"data":null,"from":1,"msg_id":3,"to":2})") + '\0');
}

TEST_F(PacketTest, UnusableTextIsDropped) {
  // The numeric cases sit just past a limit: 4294967296 is 2^32 and would shrink to 0 if cut to 32
  // bits, and -2147483649 is one below the smallest 32-bit value. The wrongly typed optional
  // members show that one bad member rejects an otherwise complete packet.
  const char* cases[] = {
      "",
      "{",
      "[1,2]",
      "null",
      R"({"to":2,"msg_id":3})",
      R"({"from":1,"msg_id":3})",
      R"({"from":1,"to":2})",
      R"({"from":"1","to":2,"msg_id":3})",
      R"({"from":1.5,"to":2,"msg_id":3})",
      R"({"from":4294967296,"to":2,"msg_id":3})",
      R"({"from":1,"to":-2147483649,"msg_id":3})",
      R"({"from":1,"to":2,"msg_id":3,"uac":"yes"})",
      R"({"from":1,"to":2,"msg_id":3,"to_process_id":-1})",
      R"({"from":1,"to":2,"msg_id":3,"response_channel":7})",
      "\xff\xfe{}",
  };
  for (const char* text : cases) EXPECT_FALSE(ipc::IpcPacket::Parse(text)) << text;
  // Data nested past the parser's limit (a packet fits 60 000 levels).
  EXPECT_FALSE(ipc::IpcPacket::Parse(R"({"from":1,"to":2,"msg_id":3,"data":)" + std::string(30000, '[') +
                                     std::string(30000, ']') + "}"));
}

TEST_F(PacketTest, FilterChecksInOrder) {
  // Starts from an empty packet instead of the full constructor, which would fill in the process
  // ids and the self flag that some rows need absent.
  auto packet = [](std::int32_t to, std::optional<std::uint64_t> to_pid, std::optional<std::uint64_t> from_pid,
                   std::optional<bool> self) {
    ipc::IpcPacket p;
    p.to = to;
    p.to_process_id = to_pid;
    p.from_process_id = from_pid;
    p.handle_self_ipc = self;
    return p;
  };
  using V = ipc::FilterVerdict;
  // The row with client 10011, no target process and sender 4242 fails the first two checks, and
  // its verdict shows that the client check comes first. The last row has no sender process and
  // passes.
  const struct {
    ipc::IpcPacket p;
    V verdict;
  } cases[] = {
      {packet(10008, 0, 7, std::nullopt), V::kPass},
      {packet(10008, 4242, 7, false), V::kPass},
      {packet(10011, 0, 7, std::nullopt), V::kOtherClient},
      {packet(10011, std::nullopt, 4242, true), V::kOtherClient},
      {packet(10008, std::nullopt, 7, std::nullopt), V::kOtherProcess},
      {packet(10008, 4243, 7, std::nullopt), V::kOtherProcess},
      {packet(10008, 0, 4242, std::nullopt), V::kSelf},
      {packet(10008, 0, 4242, false), V::kSelf},
      {packet(10008, 0, 4242, true), V::kPass},
      {packet(10008, 4242, std::nullopt, std::nullopt), V::kPass},
  };
  // 10008 and 4242 are the receiver's own ids; a failing row prints its packet as JSON.
  for (const auto& c : cases) EXPECT_EQ(ipc::Filtered(c.p, 10008, 4242), c.verdict) << c.p.ToJson().dump();
  EXPECT_STREQ(ipc::FilterMessage(V::kOtherClient), "Target client not matched.");
  EXPECT_STREQ(ipc::FilterMessage(V::kOtherProcess), "Target pid not matched.");
  EXPECT_STREQ(ipc::FilterMessage(V::kSelf), "Skip self ipc message.");
}

TEST(ClientTable, NamesAndInitedNames) {
  EXPECT_EQ(ipc::ClientName(40001), "ZntvAppstore");
  EXPECT_EQ(ipc::ClientName(10011), "ZntvInstallerDownloader");
  EXPECT_EQ(ipc::ClientName(10007), "UNKNOWN");
  EXPECT_EQ(ipc::ClientName(0), "UNKNOWN");
  EXPECT_EQ(ipc::ClientName(12345), "UNKNOWN");
  EXPECT_EQ(ipc::InitedName(40001, true), "Global\\quillon_ipc_inited_ZntvAppstore");
  EXPECT_EQ(ipc::InitedName(10008, false), "quillon_ipc_inited_ZntvInstaller");
}

TEST(Guid, FormatAndRandomShape) {
  const std::uint8_t d4[8] = {0x8a, 0x0b, 0x1c, 0x2d, 0x3e, 0x4f, 0x50, 0x61};
  // The first two bytes of d4 form the fourth group, 8A0B, and the other six the last one.
  EXPECT_EQ(base::FormatGuid(0x1234abcd, 0x00ef, 0xa0b1, d4), "1234ABCD-00EF-A0B1-8A0B-1C2D3E4F5061");
  const std::string g = ipc::NewGuidText();
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(g.size(), 36u);
  EXPECT_NE(g, ipc::NewGuidText());
}

}  // namespace
