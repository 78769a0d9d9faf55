#include "ipc/channel_kit_win.h"

#include <windows.h>
#include <objbase.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "ipc/channel_ring.h"
#include "platform/process_win.h"

namespace ipc {
namespace {

using Clock = std::chrono::steady_clock;

using Handle = base::ScopedHandle;

std::wstring ObjectName(const std::string& name, bool global, const wchar_t* suffix) {
  return std::wstring(global ? L"Global\\" : L"Local\\") + L"zv_ipc_" + base::Utf8ToWide(name) + suffix;
}

// Security attributes for the product's objects, built once.
class ObjectSecurity {
 public:
  ObjectSecurity() {
    const std::wstring sddl = ProductObjectSddl();
    if (sddl.empty()) return;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
      // Without the label (a system that does not know mandatory labels):
      // the access list alone.
      const std::wstring dacl = sddl.substr(0, sddl.find(L"S:"));
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
        sd_ = nullptr;
      }
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = sd_;
    attributes_.bInheritHandle = FALSE;
  }
  // Null (the default security) only when no descriptor could be built.
  SECURITY_ATTRIBUTES* get() { return sd_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

SECURITY_ATTRIBUTES* Security() {
  static ObjectSecurity* security = new ObjectSecurity;
  return security->get();
}

// Channels this process receives on. Mutex ownership is recursive per
// thread, so the _recv mutex alone cannot tell this process's own receiver
// from none (the probe would succeed on the owning thread) nor refuse a
// second receiver opened on the same thread.
class LocalReceivers {
 public:
  bool Add(const std::wstring& name) {
    std::lock_guard guard(lock_);
    return names_.insert(name).second;
  }
  void Remove(const std::wstring& name) {
    std::lock_guard guard(lock_);
    names_.erase(name);
  }
  bool Has(const std::wstring& name) {
    std::lock_guard guard(lock_);
    return names_.count(name) > 0;
  }

 private:
  std::mutex lock_;
  std::set<std::wstring> names_;
};

LocalReceivers& Receivers() {
  static LocalReceivers* receivers = new LocalReceivers;
  return *receivers;
}

// Waits for a mutex; an abandoned one is ours too (its owner died).
bool Lock(HANDLE mutex, DWORD wait_ms) {
  const DWORD r = WaitForSingleObject(mutex, wait_ms);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

DWORD Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// A mapped view of at least kRingBytes; null otherwise.
void* MapRing(HANDLE mapping) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, ipc::kRingBytes);
  if (!view) return nullptr;
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(view, &info, sizeof info) || info.RegionSize < ipc::kRingBytes) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  return view;
}

class WinReceiver : public ipc::ChannelReceiver {
 public:
  WinReceiver(std::wstring name, Handle recv, Handle mapping, void* view, Handle lock, Handle data, Handle space)
      : name_(std::move(name)),
        recv_(std::move(recv)),
        mapping_(std::move(mapping)),
        view_(view),
        lock_(std::move(lock)),
        data_(std::move(data)),
        space_(std::move(space)),
        owner_thread_(GetCurrentThreadId()) {}

  ~WinReceiver() override {
    if (view_) UnmapViewOfFile(view_);
    // Released on the owning thread; elsewhere the mutex is abandoned when
    // that thread ends, which frees the channel just the same.
    if (GetCurrentThreadId() == owner_thread_) ReleaseMutex(recv_.get());
    Receivers().Remove(name_);
  }

  std::optional<std::string> Receive(int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      if (Lock(lock_.get(), Remaining(deadline))) {
        std::string message;
        const ipc::RingResult r = ipc::RingPop(view_, ipc::kRingBytes, message);
        if (r == ipc::RingResult::kCorrupt) ipc::RingReset(view_, ipc::kRingBytes);
        ReleaseMutex(lock_.get());
        if (r == ipc::RingResult::kOk) {
          SetEvent(space_.get());
          return message;
        }
      }
      const DWORD left = Remaining(deadline);
      if (left == 0 || woken_) return std::nullopt;
      WaitForSingleObject(data_.get(), left);  // then look again, signalled or not
      if (woken_) return std::nullopt;
    }
  }

  void Wake() override {
    woken_ = true;
    SetEvent(data_.get());
  }

 private:
  std::wstring name_;
  Handle recv_;
  Handle mapping_;
  void* view_;
  Handle lock_;
  Handle data_;
  Handle space_;
  DWORD owner_thread_;
  std::atomic<bool> woken_{false};
};

class WinOwnedMutex : public ipc::OwnedObject {
 public:
  explicit WinOwnedMutex(HANDLE h) : h_(h), owner_thread_(GetCurrentThreadId()) {}
  ~WinOwnedMutex() override {
    if (GetCurrentThreadId() == owner_thread_) ReleaseMutex(h_.get());
  }

 private:
  Handle h_;
  DWORD owner_thread_;
};

}  // namespace

std::wstring ProductObjectSddl() {
  return L"D:P(D;;GA;;;NU)(A;;GRGWGX;;;SY)(A;;GRGWGX;;;BA)(A;;GRGWGX;;;IU)(A;;GRGWGX;;;AU)S:(ML;;NWNR;;;ME)";
}

namespace {

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool IsCurrentUser(PSID sid) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  return size && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) &&
         EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// Whether an object that existed before we asked for it is one of the
// product's: made by a product process (owner SYSTEM, Administrators, the
// owner an elevated token gives its objects, or this account), with the
// product's access list (the trustees and kinds of entry of
// ProductObjectSddl; the rights themselves are not compared, as the system
// stores generic rights mapped to the object type's own) and no label other
// than ours. A name someone else took first must not capture a channel.
std::string ForeignSecurity(HANDLE object) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, &sacl, &sd) != ERROR_SUCCESS) {
    return "unreadable security";
  }
  std::string problem;
  if (!owner || !(IsSid(owner, WinLocalSystemSid) || IsSid(owner, WinBuiltinAdministratorsSid) || IsCurrentUser(owner))) {
    problem = "foreign owner";
  } else if (!dacl) {
    problem = "no access list";
  } else {
    struct Expected {
      WELL_KNOWN_SID_TYPE sid;
      BYTE type;
    };
    const Expected expected[] = {{WinNetworkSid, ACCESS_DENIED_ACE_TYPE},
                                 {WinLocalSystemSid, ACCESS_ALLOWED_ACE_TYPE},
                                 {WinBuiltinAdministratorsSid, ACCESS_ALLOWED_ACE_TYPE},
                                 {WinInteractiveSid, ACCESS_ALLOWED_ACE_TYPE},
                                 {WinAuthenticatedUserSid, ACCESS_ALLOWED_ACE_TYPE}};
    if (dacl->AceCount != std::size(expected)) problem = "another access list";
    for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) {
        problem = "unreadable access list";
        break;
      }
      const auto* header = static_cast<ACE_HEADER*>(ace);
      // Allowed and denied entries share their layout: header, mask, SID.
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      if (header->AceType != expected[i].type || !IsSid(sid, expected[i].sid)) problem = "another access list";
    }
  }
  if (problem.empty() && sacl) {
    for (DWORD i = 0; i < sacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(sacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
      const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
      const DWORD policy = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP;
      if (!IsSid(const_cast<DWORD*>(&label->SidStart), WinMediumLabelSid) || (label->Mask & policy) != policy) {
        problem = "another integrity label";
      }
    }
  }
  LocalFree(sd);
  return problem;
}

bool CarriesProductSecurity(HANDLE object, const std::wstring& name) {
  if (!Security()) return true;  // no descriptor of our own to hold others to
  const std::string problem = ForeignSecurity(object);
  if (problem.empty()) return true;
  ZV_LOG_ERROR("ipc object {} exists with {}, channel refused", base::WideToUtf8(name), problem);
  return false;
}

// Creates (or opens) a named object and checks an existing one's security.
template <typename Create>
Handle CreateChecked(const std::wstring& name, Create create) {
  Handle h(create(name.c_str()));
  if (h && GetLastError() == ERROR_ALREADY_EXISTS && !CarriesProductSecurity(h.get(), name)) return Handle();
  return h;
}

}  // namespace

std::unique_ptr<ipc::ChannelReceiver> WinChannelKit::OpenReceiver(const std::string& name, bool global) {
  SECURITY_ATTRIBUTES* sa = Security();
  const std::wstring recv_name = ObjectName(name, global, L"_recv");
  if (!Receivers().Add(recv_name)) return nullptr;  // this process listens already
  Handle recv = CreateChecked(recv_name, [&](const wchar_t* n) { return CreateMutexW(sa, FALSE, n); });
  if (!recv || !Lock(recv.get(), kReceiverTakeWaitMs)) {  // another process listens, or a squatter
    Receivers().Remove(recv_name);
    return nullptr;
  }
  auto release = [&] {
    ReleaseMutex(recv.get());
    Receivers().Remove(recv_name);
  };
  Handle mapping = CreateChecked(ObjectName(name, global, L"_mem"), [&](const wchar_t* n) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, static_cast<DWORD>(ipc::kRingBytes), n);
  });
  void* view = mapping ? MapRing(mapping.get()) : nullptr;
  Handle lock = CreateChecked(ObjectName(name, global, L"_lock"),
                              [&](const wchar_t* n) { return CreateMutexW(sa, FALSE, n); });
  Handle data = CreateChecked(ObjectName(name, global, L"_data"),
                              [&](const wchar_t* n) { return CreateEventW(sa, FALSE, FALSE, n); });
  Handle space = CreateChecked(ObjectName(name, global, L"_space"),
                               [&](const wchar_t* n) { return CreateEventW(sa, FALSE, FALSE, n); });
  if (!view || !lock || !data || !space || !Lock(lock.get(), kSendWaitMs)) {
    if (view) UnmapViewOfFile(view);
    release();
    return nullptr;
  }
  // A new receiver starts empty, also on the channel of one that died.
  ipc::RingReset(view, ipc::kRingBytes);
  ResetEvent(data.get());
  ReleaseMutex(lock.get());
  return std::make_unique<WinReceiver>(recv_name, std::move(recv), std::move(mapping), view, std::move(lock),
                                       std::move(data), std::move(space));
}

bool WinChannelKit::Send(const std::string& name, bool global, std::string_view message) {
  if (message.size() > ipc::kRingMaxMessage) return false;
  const std::wstring recv_name = ObjectName(name, global, L"_recv");
  if (!Receivers().Has(recv_name)) {
    Handle recv(OpenMutexW(SYNCHRONIZE, FALSE, recv_name.c_str()));
    if (!recv) return false;
    const DWORD probe = WaitForSingleObject(recv.get(), 0);
    if (probe == WAIT_OBJECT_0 || probe == WAIT_ABANDONED) {
      ReleaseMutex(recv.get());  // nobody listens
      return false;
    }
  }
  Handle mapping(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, ObjectName(name, global, L"_mem").c_str()));
  Handle lock(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ObjectName(name, global, L"_lock").c_str()));
  Handle data(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, ObjectName(name, global, L"_data").c_str()));
  Handle space(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, ObjectName(name, global, L"_space").c_str()));
  if (!mapping || !lock || !data || !space) return false;
  void* view = MapRing(mapping.get());
  if (!view) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
  bool sent = false;
  for (;;) {
    if (!Lock(lock.get(), Remaining(deadline))) break;
    const ipc::RingResult r = ipc::RingPush(view, ipc::kRingBytes, message);
    ReleaseMutex(lock.get());
    if (r == ipc::RingResult::kOk) {
      SetEvent(data.get());
      sent = true;
      break;
    }
    if (r != ipc::RingResult::kFull) break;
    const DWORD left = Remaining(deadline);
    if (left == 0) break;
    WaitForSingleObject(space.get(), left);
  }
  UnmapViewOfFile(view);
  return sent;
}

std::unique_ptr<ipc::OwnedObject> WinChannelKit::CreateInitedMutex(const std::string& name) {
  HANDLE h = CreateMutexW(Security(), TRUE, base::Utf8ToWide(name).c_str());
  if (!h) return nullptr;
  return std::make_unique<WinOwnedMutex>(h);
}

bool WinChannelKit::MutexExists(const std::string& name) {
  if (const Handle h(OpenMutexW(SYNCHRONIZE, FALSE, base::Utf8ToWide(name).c_str())); h) return true;
  // It exists even when its security keeps us out.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

WinChannelKit& ChannelKitInstance() {
  static WinChannelKit* kit = new WinChannelKit;
  return *kit;
}

ipc::ProcessFacts CurrentProcessFacts() {
  ipc::ProcessFacts facts;
  facts.elevated = platform::IsProcessElevated();
  facts.process_id = GetCurrentProcessId();
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring file(path, n);
  const size_t slash = file.find_last_of(L"\\/");
  facts.executable_name = base::WideToUtf8(slash == std::wstring::npos ? file : file.substr(slash + 1));
  facts.new_guid = [] {
    GUID g{};
    if (CoCreateGuid(&g) != S_OK) return std::string("00000000-0000-0000-0000-000000000000");
    return base::FormatGuid(g.Data1, g.Data2, g.Data3, g.Data4);
  };
  return facts;
}

}  // namespace ipc
