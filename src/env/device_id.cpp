#include "env/device_id.h"
#include "base/remove_tree.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <thread>

#include "base/md5.h"
#include "base/whole_file.h"

namespace env {
namespace {

DeviceId Md5Bytes(const std::string& text) {
  DeviceId out{};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // MD5 yields 16 bytes, which must cover the out.size() bytes copied below.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::copy_n(digest, out.size(), out.begin());
  return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The size test must come first, because std::equal reads as many characters of b as a has. The
  // casts matter since std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The identifier files lie where any user can write: a profile is a few
// hundred bytes, so more than 64 KiB is not one of ours and is not read.
constexpr std::size_t kMaxProfileBytes = 64 * 1024;

std::optional<std::string> Read(const GeneratorPlatform& p, const base::fs::path& file) {
  return p.read_file ? p.read_file(file, kMaxProfileBytes) : base::ReadWholeFile(file, kMaxProfileBytes);
}

bool Write(const GeneratorPlatform& p, const base::fs::path& file, std::string_view bytes) {
  if (p.write_file) return p.write_file(file, bytes);
  return base::WriteWholeFile(file, bytes);
}

void Remove(const GeneratorPlatform& p, const base::fs::path& file) {
  if (p.remove_file) {
    p.remove_file(file);
    return;
  }
  base::RemoveTree(file);
}

// A decimal int, or 0 for anything else (out of range included).
int ParseInt(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "1x" gives 0 and not 1.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

void MakeFolders(const base::fs::path& file) {
  std::error_code ec;  // an existing folder or a refusal counts as done
  base::fs::create_directories(file.parent_path(), ec);
}

bool LoadFallbackId(const GeneratorPlatform& p, DeviceId& id) {
  namespace fs = base::fs;
  std::error_code ec;
  std::optional<std::string> bytes = Read(p, p.machine_fallback);
  if (!bytes && fs::exists(p.user_fallback, ec) && !fs::exists(p.machine_fallback, ec)) {
    // An older version kept it per user: move it to the machine-wide place.
    MakeFolders(p.machine_fallback);
    const std::optional<std::string> user = Read(p, p.user_fallback);
    if (user && Write(p, p.machine_fallback, *user)) Remove(p, p.user_fallback);
    bytes = Read(p, p.machine_fallback);
    if (!bytes) bytes = user;
  }
  if (!bytes || bytes->size() < id.size()) return false;
  std::copy_n(bytes->begin(), id.size(), id.begin());
  return true;
}

bool SaveFallbackId(const GeneratorPlatform& p, const DeviceId& id) {
  // The first place that accepts the write is enough; the per-user file is tried only when the
  // machine-wide one fails.
  for (const auto& file : {p.machine_fallback, p.user_fallback}) {
    MakeFolders(file);
    if (Write(p, file, std::string_view(reinterpret_cast<const char*>(id.data()), id.size()))) return true;
  }
  return false;
}

}  // namespace

std::size_t ChooseAdapter(const std::vector<AdapterCandidate>& adapters) {
  constexpr unsigned kEthernet = 6, kType23 = 23;
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < adapters.size(); ++i) {
    const AdapterCandidate& a = adapters[i];
    if ((a.interface_type == kEthernet || a.interface_type == kType23) &&
        a.adapter_class < adapters[chosen].adapter_class) {
      chosen = i;
    }
  }
  return chosen;
}

std::string AdapterText(const std::array<std::uint8_t, 6>& mac) { return base::HexLower(mac.data(), mac.size()); }

// A missing component keeps an empty hash instead of the hash of an empty text, because
// CheckProfile counts the non-empty ones.
ComponentHashes HashComponents(const HardwareFacts& facts) {
  ComponentHashes h;
  if (facts.adapter) h.adapter = base::Md5Hex(AdapterText(*facts.adapter));
  if (facts.disk) h.disk = base::Md5Hex(facts.disk->serial + facts.disk->model + facts.disk->revision);
  if (!facts.processor_brand.empty()) h.processor = base::Md5Hex(facts.processor_brand);
  return h;
}

std::optional<ProfileValues> ParseProfile(const std::string& text) {
  ProfileValues v;
  bool in_profile = false, seen = false;
  for (const std::string_view raw : base::SplitLines(text)) {
    const std::string line = Trim(std::string(raw));
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      in_profile = EqualNoCase(line, "[Profile]");
      seen = seen || in_profile;
      continue;
    }
    if (!in_profile) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1)).substr(0, 32);  // at most 32 characters each
    if (EqualNoCase(key, "config1")) v.config1 = value;
    else if (EqualNoCase(key, "config2")) v.config2 = value;
    else if (EqualNoCase(key, "config3")) v.config3 = value;
    else if (EqualNoCase(key, "config4")) v.config4 = value;
    else if (EqualNoCase(key, "config5")) v.config5 = ParseInt(value);
  }
  if (!seen) return std::nullopt;
  return v;
}

std::string FormatProfile(const DeviceId& id, const ComponentHashes& h) {
  // config5=1 keeps a profile written here out of the renewal branch of CheckProfile, which
  // requires 0.
  return "[Profile]\r\nconfig1=" + FormatId(id) + "\r\nconfig2=" + h.adapter + "\r\nconfig3=" + h.disk +
         "\r\nconfig4=" + h.processor + "\r\nconfig5=1\r\n";
}

ProfileDecision CheckProfile(const ProfileValues& stored, const ComponentHashes& now) {
  ProfileDecision d;
  // The processor must agree, plus either the adapter or the disk, so replacing one of those two
  // keeps the identifier.
  const bool match = EqualNoCase(stored.config4, now.processor) &&
                     (stored.config2 == now.adapter || stored.config3 == now.disk);
  if (stored.config1.size() != 32) return d;
  if (match) d.id = ParseId(stored.config1);
  const int stored_count = !stored.config2.empty() + !stored.config3.empty() + !stored.config4.empty();
  const int present = now.present();
  // For example, an old profile with only an adapter hash has stored_count 1. If an adapter and a
  // processor are found now, present is 2, which is below 3 and not below 1, so the profile is
  // renewed.
  if (stored.config5 == 0 && !now.processor.empty() && !(!stored.config2.empty() && !stored.config3.empty()) &&
      present < 3 && present >= stored_count) {
    d.append_processor = true;  // an older version's profile, renewed with the processor brand
    d.id.reset();
    return d;
  }
  // A machine showing more components than were stored is rejected: 2 stored against 3 present
  // gives a new identifier. With 3 stored and 2 present, a match is still accepted.
  d.accept = match && d.id.has_value() && stored_count >= present;
  if (!d.accept) d.id.reset();
  return d;
}

DeviceId DeriveIdentifier(const HardwareFacts& facts, bool append_processor) {
  // The order adapter, disk, processor is part of the result; changing it, or the text of any
  // piece, changes the derived identifiers.
  std::string source = facts.adapter ? AdapterText(*facts.adapter) : std::string();
  if (facts.disk) source += facts.disk->serial + facts.disk->model + facts.disk->revision;
  if (append_processor) source += facts.processor_brand;
  return Md5Bytes(source);
}

std::string FormatId(const DeviceId& id) { return base::HexLower(id.data(), id.size()); }

std::optional<DeviceId> ParseId(const std::string& hex) {
  // This check also bounds the indexing of hex below.
  if (hex.size() != 32) return std::nullopt;
  DeviceId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    unsigned value = 0;
    // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167. Any other character rejects the
    // whole text.
    for (int k = 0; k < 2; ++k) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * i + k])));
      if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
      else return std::nullopt;
    }
    id[i] = static_cast<std::uint8_t>(value);
  }
  return id;
}

bool GenerateDeviceId(const GeneratorPlatform& p, DeviceId& id) {
  namespace fs = base::fs;
  const HardwareFacts facts = p.collect ? p.collect() : HardwareFacts{};
  const ComponentHashes hashes = HashComponents(facts);

  // The profile: read when it exists, else created new (empty) so it can be
  // written below; a profile that cannot be opened only prevents reuse.
  std::error_code ec;
  MakeFolders(p.profile_file);
  std::optional<std::string> text = Read(p, p.profile_file);
  const bool existed = text.has_value();
  bool open = existed;
  if (!existed && !base::fs::exists(p.profile_file, ec)) open = Write(p, p.profile_file, "");

  ProfileDecision decision;
  if (existed) {
    if (auto stored = ParseProfile(*text)) decision = CheckProfile(*stored, hashes);
    if (decision.accept && decision.id) {
      id = *decision.id;
      return true;
    }
  }
  if (facts.adapter) {
    id = DeriveIdentifier(facts, decision.append_processor);
  } else if (!LoadFallbackId(p, id)) {
    auto fresh = p.new_random_id ? p.new_random_id() : std::nullopt;
    if (!fresh) return false;
    id = *fresh;
    SaveFallbackId(p, id);
  }
  if (open) Write(p, p.profile_file, FormatProfile(id, hashes));
  return true;
}

// Byte 0 of the block is the state: 0 untouched, 255 being computed, 1 done. The identifier starts
// at byte 16, so the block needs 16 + id.size() bytes and must start with state 0.
DeviceId GetIdentifierBytes(volatile std::uint8_t* block, const std::function<void(DeviceId&)>& generate,
                            std::chrono::milliseconds wait_limit) {
  DeviceId id{};
  std::uint8_t expected = 0;
  auto* state = const_cast<std::uint8_t*>(block);
  // Only one caller can change 0 to 255, and that caller computes; the rest go on to the wait
  // below.
  if (__atomic_compare_exchange_n(state, &expected, std::uint8_t{255}, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    // The generator starts from the block's current bytes, so these remain the result if it leaves
    // id unchanged.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = block[16 + i];
    generate(id);
    for (std::size_t i = 0; i < id.size(); ++i) block[16 + i] = id[i];
    // Must come after the bytes are stored: a waiter copies them as soon as the state is no longer
    // 255.
    __atomic_store_n(state, std::uint8_t{1}, __ATOMIC_SEQ_CST);
    return id;
  }
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + wait_limit;
  while (__atomic_load_n(state, __ATOMIC_SEQ_CST) == 255) {
    if (std::chrono::steady_clock::now() > give_up) {
      generate(id);  // the computing process is gone: ours, without the block
      return id;
    }
    std::this_thread::yield();
  }
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = block[16 + i];
  return id;
}

}  // namespace env
