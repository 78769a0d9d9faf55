#include "env/device_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <thread>

#include "base/md5.h"
#include "support/test_support.h"

namespace env {
namespace {

// The callbacks made by Platform() capture this object, so it must outlive any platform taken from
// it. The file functions stay unset, which makes the core use plain streams.
struct Machine {
  HardwareFacts facts;
  int random_ids = 0;
  std::filesystem::path dir;
  GeneratorPlatform Platform() {
    GeneratorPlatform p;
    p.profile_file = dir / "roaming" / "Corvell" / "vexlor" / "GlobalMgr.db";
    p.machine_fallback = dir / "common" / "Corvell" / "vexlor" / "Global.db";
    p.user_fallback = dir / "roaming" / "Corvell" / "vexlor" / "Global.db";
    p.collect = [this] { return facts; };
    p.new_random_id = [this]() -> std::optional<DeviceId> {
      DeviceId id{};
      // The first id is sixteen bytes of 0x41, the second of 0x42, so a second draw would differ
      // from the first.
      id.fill(static_cast<std::uint8_t>(0x40 + ++random_ids));
      return id;
    };
    return p;
  }
  DeviceId Generate() {
    DeviceId id{};
    EXPECT_TRUE(GenerateDeviceId(Platform(), id));
    return id;
  }
  ProfileValues Profile() { return *ParseProfile(test_support::ReadFile(Platform().profile_file)); }
};

Machine Typical(const std::filesystem::path& dir) {
  Machine m;
  m.dir = dir;
  // The leading zero and the letters make the text form show padding and case: 001a2b3c4d5e.
  m.facts.adapter = std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  m.facts.disk = DiskIdentity{"SN123", "FastDisk 1TB", "FW1"};
  m.facts.processor_brand = "Example CPU @ 3.00GHz";
  return m;
}

TEST(DeviceId, DerivedFromAdapterAndDiskAndKeptInTheProfile) {
  Machine m = Typical(test_support::FreshTestDir("devid_"));
  const DeviceId id = m.Generate();
  // The literals join into one string, 001a2b3c4d5eSN123FastDisk 1TBFW1, with nothing between the
  // parts. The processor brand takes no part here; only config4 records it.
  EXPECT_EQ(FormatId(id), base::Md5Hex("001a2b3c4d5e" "SN123" "FastDisk 1TB" "FW1"));
  const ProfileValues p = m.Profile();
  EXPECT_EQ(p.config1, FormatId(id));
  EXPECT_EQ(p.config2, base::Md5Hex("001a2b3c4d5e"));
  EXPECT_EQ(p.config3, base::Md5Hex("SN123FastDisk 1TBFW1"));
  EXPECT_EQ(p.config4, base::Md5Hex("Example CPU @ 3.00GHz"));
  EXPECT_EQ(p.config5, 1);
  EXPECT_NE(test_support::ReadFile(m.Platform().profile_file).find("\r\nconfig5=1\r\n"), std::string::npos);
  // The stored identifier is reused even when the facts would derive another.
  m.facts.disk->revision = "FW2";  // a disk firmware update: disk hash changes, adapter still matches
  EXPECT_EQ(m.Generate(), id);
}

TEST(DeviceId, ProfileDecisions) {
  const ComponentHashes now{"aa", "dd", "pp"};
  struct Case {
    const char* what;
    // In order: identifier, adapter hash, disk hash, processor hash, version number; 0 in the last
    // place marks an older profile.
    ProfileValues stored;
    ComponentHashes now;
    bool accept;
    bool append_processor;
  };
  const std::string id(32, 'a');
  const std::vector<Case> cases = {
      {"all match", {id, "aa", "dd", "pp", 1}, now, true, false},
      {"disk replaced", {id, "aa", "xx", "pp", 1}, now, true, false},
      {"adapter replaced", {id, "xx", "dd", "PP", 1}, now, true, false},  // processor compared without case
      {"processor changed", {id, "aa", "dd", "qq", 1}, now, false, false},
      {"31 characters", {std::string(31, 'a'), "aa", "dd", "pp", 1}, now, false, false},
      {"not hex", {std::string(32, 'z'), "aa", "dd", "pp", 1}, now, false, false},
      {"more found now than stored", {id, "aa", "", "pp", 1}, now, false, false},
      {"older version, no disk then or now", {id, "aa", "", "pp", 0}, {"aa", "", "pp"}, false, true},
      {"older version with adapter and disk stored", {id, "aa", "dd", "pp", 0}, now, true, false},
  };
  for (const auto& c : cases) {
    const ProfileDecision d = CheckProfile(c.stored, c.now);
    EXPECT_EQ(d.accept, c.accept) << c.what;
    EXPECT_EQ(d.append_processor, c.append_processor) << c.what;
    EXPECT_EQ(d.id.has_value(), c.accept) << c.what;
  }
}

TEST(DeviceId, ProfileNumbersOutsideAnIntReadAsZero) {
  struct Case {
    const char* value;
    int config5;
  };
  // 2147483647 is the largest int and 2147483648 one more, so the second reads as 0, as do a
  // trailing letter and an empty value.
  for (const Case& c : {Case{"1", 1}, Case{"-3", -3}, Case{"2147483647", 2147483647}, Case{"2147483648", 0},
                        Case{"99999999999999999999999999999999", 0}, Case{"1x", 0}, Case{"", 0}}) {
    const auto p = ParseProfile(std::string("[Profile]\r\nconfig5=") + c.value + "\r\n");
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->config5, c.config5) << c.value;
  }
}

TEST(DeviceId, ANewProcessorRenewsTheProfile) {
  Machine m = Typical(test_support::FreshTestDir("devid_"));
  m.Generate();
  // Adapter and disk stay the same, so the derived identifier would too; the renewal shows in
  // config4.
  m.facts.processor_brand = "Another CPU";
  m.Generate();
  EXPECT_EQ(m.Profile().config4, base::Md5Hex("Another CPU"));
}

TEST(DeviceId, AnOlderProfileIsRenewedWithTheProcessorBrand) {
  Machine m = Typical(test_support::FreshTestDir("devid_"));
  // With no disk hash stored or found, a version 0 profile is the case that asks for the processor
  // brand.
  m.facts.disk.reset();
  const auto p = m.Platform();
  std::filesystem::create_directories(p.profile_file.parent_path());
  // config5 is left out and so reads as 0. The temporary stream closes at the end of the
  // statement, so the file is complete before the run.
  std::ofstream(p.profile_file) << "[Profile]\r\nconfig1=" << std::string(32, '1') << "\r\nconfig2="
                                << base::Md5Hex("001a2b3c4d5e") << "\r\nconfig3=\r\nconfig4="
                                << base::Md5Hex("Example CPU @ 3.00GHz") << "\r\n";
  const DeviceId id = m.Generate();
  EXPECT_EQ(FormatId(id), base::Md5Hex("001a2b3c4d5eExample CPU @ 3.00GHz"));
  EXPECT_EQ(m.Profile().config5, 1);
  EXPECT_EQ(m.Generate(), id);  // and kept from then on
}

TEST(DeviceId, WithoutAnAdapterARandomIdIsMadeOnceAndKept) {
  Machine m = Typical(test_support::FreshTestDir("devid_"));
  // The disk and processor remain, yet without an adapter the identifier is drawn instead of
  // derived.
  m.facts.adapter.reset();
  const DeviceId first = m.Generate();
  EXPECT_EQ(m.random_ids, 1);
  EXPECT_EQ(test_support::ReadFile(m.Platform().machine_fallback).size(), 16u);
  std::filesystem::remove(m.Platform().profile_file);  // the profile lost: the fallback file keeps it
  EXPECT_EQ(m.Generate(), first);
  EXPECT_EQ(m.random_ids, 1);
}

TEST(DeviceId, AnOlderPerUserFallbackMovesMachineWide) {
  Machine m = Typical(test_support::FreshTestDir("devid_"));
  m.facts.adapter.reset();
  const auto p = m.Platform();
  std::filesystem::create_directories(p.user_fallback.parent_path());
  // Sixteen characters, one per byte of the identifier: the file holds raw bytes, not hex digits.
  std::ofstream(p.user_fallback, std::ios::binary) << "0123456789abcdef";
  const DeviceId id = m.Generate();
  EXPECT_EQ(std::string(id.begin(), id.end()), "0123456789abcdef");
  EXPECT_TRUE(std::filesystem::exists(p.machine_fallback));
  EXPECT_FALSE(std::filesystem::exists(p.user_fallback));
  EXPECT_EQ(m.random_ids, 0);
}

TEST(DeviceId, NothingAtAllLeavesTheIdentifierAsItWas) {
  Machine m;
  m.dir = test_support::FreshTestDir("devid_");
  auto p = m.Platform();
  p.new_random_id = [] { return std::optional<DeviceId>(); };
  DeviceId id{};
  EXPECT_FALSE(GenerateDeviceId(p, id));
  EXPECT_EQ(FormatId(id), std::string(32, '0'));
}

TEST(SharedBlock, ExactlyOneCallerComputesTheOthersWait) {
  alignas(8) volatile std::uint8_t block[32] = {};
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  std::vector<DeviceId> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector sized beforehand, so the results need
      // no lock.
      results[static_cast<std::size_t>(i)] = GetIdentifierBytes(block, [&](DeviceId& id) {
        ++computed;
        // Holds the state at 255 long enough for the other threads to arrive while the computation
        // runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        id.fill(0x5A);
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(computed.load(), 1);
  for (const auto& r : results) EXPECT_EQ(FormatId(r), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[16], 0x5A);
}

TEST(SharedBlock, AComputerThatDiedDoesNotHangTheWaiter) {
  alignas(8) volatile std::uint8_t block[32] = {};
  block[0] = 255;  // left so by a process that crashed while computing
  int computed = 0;
  // A limit of 100 ms replaces the default ten seconds to keep the test short; the waiter then
  // runs the callback itself.
  const DeviceId id = GetIdentifierBytes(
      block, [&](DeviceId& out) { ++computed; out.fill(0x11); }, std::chrono::milliseconds(100));
  EXPECT_EQ(computed, 1);
  EXPECT_EQ(id[0], 0x11);
  EXPECT_EQ(block[0], 255);  // the block is not ours to touch
}

// The adapter that names the machine: every program of the product must pick
// the same one, so the rule is fixed to interface types 6 and 23.
TEST(DeviceId, AdapterChoice) {
  struct Case {
    const char* what;
    std::vector<AdapterCandidate> adapters;
    std::size_t chosen;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, 0},
      {"one adapter", {{71, 3}}, 0},
      {"Ethernet of a lower class replaces the first", {{24, 3}, {6, 0}}, 1},
      {"type 23 of a lower class replaces the first", {{6, 2}, {23, 1}}, 1},
      {"wireless (71) never replaces, whatever its class", {{6, 3}, {71, 0}}, 0},
      {"equal class does not replace", {{6, 1}, {6, 1}}, 0},
      {"the lowest class wins among later ones", {{6, 3}, {6, 2}, {23, 0}, {6, 1}}, 2},
      {"a first adapter of any type stays until a lower class comes", {{71, 0}, {6, 1}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseAdapter(c.adapters), c.chosen) << c.what;
}

}  // namespace
}  // namespace env
