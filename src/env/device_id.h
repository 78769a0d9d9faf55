// The device identifier generators: 16 bytes naming the machine, derived
// from its hardware (network adapter address, system disk identity,
// processor brand), kept in a profile file so they stay the same across runs,
// and shared by every process started from the same executable through a
// 32-byte block in a shared data section.
//
// Two generators use this code with their own files and blocks: the
// telemetry identifier (RVMacID) and the second identifier (zntv_guid).
//
// This file is the platform-neutral core: the profile decisions, the
// identifier's derivation, the fallback file, the shared-block protocol.
// The hardware queries, folders and the shared blocks are the Windows
// adapter's (device_id_win.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace env {

using DeviceId = std::array<std::uint8_t, 16>;

struct DiskIdentity {
  std::string serial, model, revision;
};

// What the hardware told, each part absent when its query failed.
struct HardwareFacts {
  std::optional<std::array<std::uint8_t, 6>> adapter;  // present only when not all zero
  std::optional<DiskIdentity> disk;
  std::string processor_brand;  // empty: absent
};

struct ComponentHashes {
  std::string adapter, disk, processor;  // MD5 hex; empty when the component is absent
  int present() const { return !adapter.empty() + !disk.empty() + !processor.empty(); }
};
ComponentHashes HashComponents(const HardwareFacts& facts);
std::string AdapterText(const std::array<std::uint8_t, 6>& mac);  // 12 lower-case hex digits

// One network adapter as the system lists it: its interface type and the
// class its registry entry gives (0 physical PCI card, 1 wireless, 2 other
// card, 3 unknown).
struct AdapterCandidate {
  unsigned interface_type = 0;
  int adapter_class = 3;
};
// Which listed adapter names the machine: the first, replaced by a later one
// only when that one is Ethernet (6) or type 23 and of a lower class. Every
// program of the product derives the identifier by this same rule, so it
// must not change. The index; 0 for an empty list.
std::size_t ChooseAdapter(const std::vector<AdapterCandidate>& adapters);

// The profile's section "Profile" as stored.
struct ProfileValues {
  std::string config1, config2, config3, config4;
  int config5 = 0;
};
std::optional<ProfileValues> ParseProfile(const std::string& text);  // nullopt: no [Profile] section
std::string FormatProfile(const DeviceId& id, const ComponentHashes& hashes);

struct ProfileDecision {
  bool accept = false;
  bool append_processor = false;  // renew an older version's profile with the processor brand
  std::optional<DeviceId> id;     // the stored identifier when the hashes match
};
ProfileDecision CheckProfile(const ProfileValues& stored, const ComponentHashes& now);

// MD5 of: adapter text, then (when read) serial, model, revision, then (when
// asked) the processor brand.
DeviceId DeriveIdentifier(const HardwareFacts& facts, bool append_processor);

std::string FormatId(const DeviceId& id);  // 32 lower-case hex digits
std::optional<DeviceId> ParseId(const std::string& hex);

// Where one generator keeps its files, and how it reaches the platform.
struct GeneratorPlatform {
  base::fs::path profile_file;         // ...\GlobalMgr.db
  base::fs::path machine_fallback;     // common application data ...\Global.db
  base::fs::path user_fallback;        // roaming application data ...\Global.db
  std::function<HardwareFacts()> collect;
  std::function<std::optional<DeviceId>()> new_random_id;  // a fresh GUID's bytes
  // File access; plain streams when unset. These files lie in folders users
  // can change: the Windows side reads, writes and deletes only a file that
  // is where its path says. `read_file` gives nothing for a missing file or
  // one over `cap` bytes.
  std::function<std::optional<std::string>(const base::fs::path&, std::size_t cap)> read_file;
  std::function<bool(const base::fs::path&, std::string_view bytes)> write_file;
  std::function<bool(const base::fs::path&)> remove_file;
};

// Fills `id`; false when no adapter, no stored and no new identifier exists
// (`id` then stays as it was).
bool GenerateDeviceId(const GeneratorPlatform& platform, DeviceId& id);

// The shared block: byte 0 the state (0 not computed, 255 being computed,
// 1 ready), bytes 16..31 the identifier. Exactly one caller (of every thread
// of every process that shares the block) computes; the others wait while
// the state reads 255. A computing process that dies leaves 255 behind: a
// waiter gives up after `wait_limit` and computes for itself (without
// touching the block), so a crash elsewhere never hangs this process.
DeviceId GetIdentifierBytes(volatile std::uint8_t* block, const std::function<void(DeviceId&)>& generate,
                            std::chrono::milliseconds wait_limit = std::chrono::seconds(10));

}  // namespace env
