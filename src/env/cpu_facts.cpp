#include "env/cpu_facts.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace env {
namespace {

bool Bit(std::uint32_t value, int bit) { return (value >> bit) & 1u; }

std::string RegsText(std::initializer_list<std::uint32_t> regs) {
  std::string text;
  for (std::uint32_t r : regs) text.append(reinterpret_cast<const char*>(&r), 4);
  return text;
}

}  // namespace

CpuidRegs MachineCpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegs r;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

std::string CpuVendorClass(std::uint32_t max_leaf, const std::string& vendor_id) {
  if (max_leaf < 1) return "Unknown";
  if (vendor_id == "GenuineIntel") return "Intel";
  if (vendor_id == "AuthenticAMD") return "AMD";
  return "Other";
}

CpuFacts ReadCpuFacts(const CpuidFn& cpuid) {
  CpuFacts f;
  const CpuidRegs l0 = cpuid(0, 0);
  f.max_leaf = l0.eax;
  f.vendor_id = RegsText({l0.ebx, l0.edx, l0.ecx});
  f.vendor = CpuVendorClass(f.max_leaf, f.vendor_id);

  // A leaf above the extended maximum answers with another leaf's data on
  // some processors, so the brand is read only where it exists.
  if (cpuid(0x80000000, 0).eax >= 0x80000004) {
    std::string raw;
    for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      const CpuidRegs r = cpuid(leaf, 0);
      raw += RegsText({r.eax, r.ebx, r.ecx, r.edx});
    }
    f.brand = raw.substr(0, raw.find('\0'));
  }

  const CpuidRegs l1 = f.max_leaf >= 1 ? cpuid(1, 0) : CpuidRegs{};
  const CpuidRegs l7 = f.max_leaf >= 7 ? cpuid(7, 0) : CpuidRegs{};
  f.special_instruction = (Bit(l1.ecx, 28) ? 1 : 0) + (Bit(l7.ebx, 5) ? 10 : 0) + (Bit(l1.ecx, 25) ? 100 : 0) +
                          (Bit(l1.ecx, 22) ? 1000 : 0);

  if (f.vendor_id == "GenuineIntel") {
    f.vt_support = Bit(l1.ecx, 5) ? 1 : 0;
  } else if (f.vendor_id == "AuthenticAMD") {
    f.vt_support = (cpuid(0x80000000, 0).eax >= 0x80000001 && Bit(cpuid(0x80000001, 0).ecx, 2)) ? 1 : 0;
  }

  // The root partition is the one Hyper-V lets manage processors (leaf
  // 0x40000003 EBX bit 11); a guest sees the same hypervisor without it.
  if (Bit(l1.ecx, 31)) {
    const CpuidRegs h0 = cpuid(0x40000000, 0);
    if (h0.eax > 0x40000004 && RegsText({h0.ebx, h0.ecx, h0.edx}) == "Microsoft Hv" &&
        cpuid(0x40000001, 0).eax == 0x31237648 && Bit(cpuid(0x40000003, 0).ebx, 11)) {
      f.hyperv_root = 1;
    }
  }
  return f;
}

const CpuFacts& MachineCpuFacts() {
  static const CpuFacts facts = ReadCpuFacts(MachineCpuid);
  return facts;
}

}  // namespace env
