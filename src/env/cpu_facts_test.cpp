/*
 * Feeds ReadCpuFacts with made-up register tables and compares the decoded facts, then compares
 * the real processor's facts with /proc/cpuinfo. FakeCpu holds the table; its helpers fill in the
 * leaves for a vendor, a brand or a hypervisor, and a test may change single registers between
 * reads.
 */
#include "env/cpu_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace env {
namespace {

// Packs four characters in memory order, the reverse of how RegsText unpacks a register. Exactly
// four bytes are read, so the argument must have that many.
std::uint32_t Word(const char* four) {
  std::uint32_t w;
  std::memcpy(&w, four, 4);
  return w;
}

// A processor described by its CPUID answers; unlisted leaves answer zeros.
struct FakeCpu {
  std::map<std::uint32_t, CpuidRegs> leaves;
  CpuidFn fn() const {
    // Captures the object, not a copy of the table: later edits to leaves show up in the function,
    // and the FakeCpu must outlive it. The subleaf is ignored.
    return [this](std::uint32_t leaf, std::uint32_t) {
      auto it = leaves.find(leaf);
      return it == leaves.end() ? CpuidRegs{} : it->second;
    };
  }
  void Vendor(const char* id, std::uint32_t max_leaf) {
    // The vendor text runs EBX, EDX, ECX, while the struct's order is EAX, EBX, ECX, EDX. Hence
    // "GenuineIntel" puts "Genu" in EBX, "ntel" in ECX and "ineI" in EDX.
    leaves[0] = {max_leaf, Word(id), Word(id + 8), Word(id + 4)};
  }
  void Brand(const std::string& brand) {
    // Three leaves of 16 bytes make 48. The zero fill ends a shorter brand; one of 48 characters
    // has no NUL and is read whole.
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), std::min<size_t>(brand.size(), 48));
    leaves[0x80000000].eax = 0x80000008;
    for (int i = 0; i < 3; ++i) {
      CpuidRegs r;
      std::memcpy(&r.eax, bytes + 16 * i, 4);
      std::memcpy(&r.ebx, bytes + 16 * i + 4, 4);
      std::memcpy(&r.ecx, bytes + 16 * i + 8, 4);
      std::memcpy(&r.edx, bytes + 16 * i + 12, 4);
      leaves[0x80000002 + i] = r;
    }
  }
  // Sets what the root check needs: the hypervisor bit, a maximum leaf above 0x40000004, the
  // signature and the interface value. Only the flag in leaf 0x40000003 differs for a guest. This
  // signature runs EBX, ECX, EDX, unlike the vendor text.
  void HyperV(bool root) {
    leaves[1].ecx |= 1u << 31;
    leaves[0x40000000] = {0x4000000B, Word("Micr"), Word("osof"), Word("t Hv")};
    leaves[0x40000001].eax = 0x31237648;
    if (root) leaves[0x40000003].ebx = 1u << 11;
  }
};

TEST(CpuFacts, VendorsAndVirtualizationSupport) {
  FakeCpu intel;
  intel.Vendor("GenuineIntel", 0x16);
  intel.leaves[1].ecx = 1u << 5;  // VMX
  EXPECT_EQ(ReadCpuFacts(intel.fn()).vendor, "Intel");
  EXPECT_EQ(ReadCpuFacts(intel.fn()).vt_support, 1);
  intel.leaves[1].ecx = 0;
  EXPECT_EQ(ReadCpuFacts(intel.fn()).vt_support, 0);

  FakeCpu amd;
  amd.Vendor("AuthenticAMD", 0x10);
  // The lowest extended maximum at which leaf 0x80000001 is still read.
  amd.leaves[0x80000000].eax = 0x80000001;
  amd.leaves[0x80000001].ecx = 1u << 2;  // SVM
  amd.leaves[1].ecx = 1u << 5;           // the Intel bit means nothing here
  EXPECT_EQ(ReadCpuFacts(amd.fn()).vendor, "AMD");
  EXPECT_EQ(ReadCpuFacts(amd.fn()).vt_support, 1);
  amd.leaves[0x80000001].ecx = 0;
  EXPECT_EQ(ReadCpuFacts(amd.fn()).vt_support, 0);

  FakeCpu other;
  other.Vendor("CentaurHauls", 1);
  EXPECT_EQ(ReadCpuFacts(other.fn()).vendor, "Other");
  EXPECT_EQ(ReadCpuFacts(other.fn()).vt_support, -1);

  FakeCpu ancient;
  // The leaf count is tested before the name, so a known vendor text still gives "Unknown".
  ancient.Vendor("GenuineIntel", 0);
  EXPECT_EQ(ReadCpuFacts(ancient.fn()).vendor, "Unknown");
}

TEST(CpuFacts, BrandOnlyWhereTheLeavesExist) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 0x16);
  cpu.Brand("Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
  EXPECT_EQ(ReadCpuFacts(cpu.fn()).brand, "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
  // The brand registers stay in the table, so an empty result shows that the maximum leaf decides.
  cpu.leaves[0x80000000].eax = 0x80000003;  // the brand leaves are not there
  EXPECT_EQ(ReadCpuFacts(cpu.fn()).brand, "");
  FakeCpu blank;
  blank.Vendor("GenuineIntel", 0x16);
  blank.Brand("");
  EXPECT_EQ(ReadCpuFacts(blank.fn()).brand, "");
}

TEST(CpuFacts, HyperVRootOnlyWithTheRootPartitionFlag) {
  FakeCpu root, guest, no_hypervisor;
  for (FakeCpu* c : {&root, &guest, &no_hypervisor}) c->Vendor("GenuineIntel", 0x16);
  root.HyperV(true);
  guest.HyperV(false);
  EXPECT_EQ(ReadCpuFacts(root.fn()).hyperv_root, 1);
  EXPECT_EQ(ReadCpuFacts(guest.fn()).hyperv_root, 0);
  EXPECT_EQ(ReadCpuFacts(no_hypervisor.fn()).hyperv_root, 0);
  // Another hypervisor with the same flags is not Hyper-V.
  FakeCpu kvm = root;
  // Only the signature and the maximum change. The maximum still passes, and the other leaves
  // copied from root would too, so the signature alone causes the rejection.
  kvm.leaves[0x40000000] = {0x40000010, Word("KVMK"), Word("VMKV"), Word("M\0\0\0")};
  EXPECT_EQ(ReadCpuFacts(kvm.fn()).hyperv_root, 0);
}

TEST(CpuFacts, SpecialInstructionSum) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 7);
  cpu.leaves[1].ecx = (1u << 28) | (1u << 25) | (1u << 22);  // AVX, AES, MOVBE
  cpu.leaves[7].ebx = 1u << 5;                               // AVX2
  EXPECT_EQ(ReadCpuFacts(cpu.fn()).special_instruction, 1111);
  // The AVX2 bit is still in the table; without leaf 7 the sum drops by 10, from 1111 to 1101.
  cpu.leaves[0].eax = 6;  // leaf 7 not there: no AVX2
  EXPECT_EQ(ReadCpuFacts(cpu.fn()).special_instruction, 1101);
}

// The kernel reads the same processor: its view must agree with ours.
TEST(CpuFacts, ThisProcessorAgreesWithTheKernel) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
  std::map<std::string, std::string> first;
  // Stops at the blank line that ends the first processor's entry.
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Drops the padding before the colon, so "flags\t\t: fpu" gives the key "flags". The value
    // starts two characters after the colon, or is empty when the line ends sooner.
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    first[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  const CpuFacts& f = MachineCpuFacts();
  EXPECT_EQ(f.vendor_id, first["vendor_id"]);
  // Not the brand: in a virtual machine the kernel's "model name" can be
  // the one it read at boot on another host (the Windows test compares it
  // with the name Wine reads from CPUID itself).
  const std::string flags = " " + first["flags"] + " ";
  // The spaces on both sides keep "avx" from matching inside "avx2".
  auto has = [&flags](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
  // Each extension has its own decimal digit: 1101 reads as AVX yes, AVX2 no, AES yes, MOVBE yes.
  EXPECT_EQ(f.special_instruction % 10 == 1, has("avx"));
  EXPECT_EQ(f.special_instruction / 10 % 10 == 1, has("avx2"));
  EXPECT_EQ(f.special_instruction / 100 % 10 == 1, has("aes"));
  EXPECT_EQ(f.special_instruction / 1000 == 1, has("movbe"));
  if (f.vendor == "Intel") {
    EXPECT_EQ(f.vt_support == 1, has("vmx"));
  }
  if (f.vendor == "AMD") {
    EXPECT_EQ(f.vt_support == 1, has("svm"));
  }
}

}  // namespace
}  // namespace env
