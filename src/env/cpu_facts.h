// What the processor says about itself through CPUID: vendor, brand string,
// hardware virtualization support, whether this is the Hyper-V root
// partition, and the instruction-set extensions the engine cares about.
//
// The facts are computed from a CPUID function so the decisions can be
// tested with register tables; MachineCpuFacts() asks this processor, once
// per process (thread-safe one-time initialisation).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace env {

struct CpuidRegs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using CpuidFn = std::function<CpuidRegs(std::uint32_t leaf, std::uint32_t subleaf)>;

// This processor's CPUID; all registers zero on a processor without it.
CpuidRegs MachineCpuid(std::uint32_t leaf, std::uint32_t subleaf);

struct CpuFacts {
  std::uint32_t max_leaf = 0;  // highest standard leaf
  std::string vendor_id;       // the 12 characters of leaf 0, e.g. "GenuineIntel"
  std::string vendor;          // "Intel", "AMD", "Other" or "Unknown"
  std::string brand;           // leaves 0x80000002..4 up to the first NUL; empty when absent
  int hyperv_root = 0;         // 1: running as the Hyper-V root partition
  int vt_support = -1;         // VMX (Intel) / SVM (AMD): 1 or 0; -1 for other vendors
  int special_instruction = 0; // AVX 1 + AVX2 10 + AES 100 + MOVBE 1000
};

CpuFacts ReadCpuFacts(const CpuidFn& cpuid);
const CpuFacts& MachineCpuFacts();

// "Intel", "AMD", "Other", or "Unknown" when the highest standard leaf is below 1.
std::string CpuVendorClass(std::uint32_t max_leaf, const std::string& vendor_id);

}  // namespace env
