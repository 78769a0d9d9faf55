#include "archive/sevenzip_win.h"

#include <windows.h>
#include <oleauto.h>
#include <propidl.h>

#include <atomic>
#include "base/fs.h"

#include "base/busy_retry.h"
#include "base/format.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "archive/archive_path.h"
#include "platform/checked_write_win.h"
#include "platform/folder_security_win.h"

namespace archive {
// The library's interface, as it lays it out. Not in an anonymous namespace:
// GCC would then take these types as complete within this file and, seeing
// no implementation of their pure methods here, turn calls on objects the
// library made into calls of __cxa_pure_virtual.
namespace sevenzip_abi {

// Interface ids: {23170F69-40C1-278A-0000-00gg00ss0000} (group, sub id);
// the 7z format handler's class id: {23170F69-40C1-278A-1000-000110070000}.
constexpr GUID Iid(unsigned char group, unsigned char sub) {
  // Iid(6, 0x60) puts 6 in the fourth and 0x60 in the sixth byte of the last field, giving
  // {23170F69-40C1-278A-0000-000600600000}.
  return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}
constexpr GUID kIidSequentialInStream = Iid(3, 1);
constexpr GUID kIidSequentialOutStream = Iid(3, 2);
constexpr GUID kIidInStream = Iid(3, 3);
constexpr GUID kIidOutStream = Iid(3, 4);
constexpr GUID kIidProgress = Iid(0, 5);
constexpr GUID kIidArchiveOpenCallback = Iid(6, 0x10);
constexpr GUID kIidArchiveExtractCallback = Iid(6, 0x20);
constexpr GUID kIidInArchive = Iid(6, 0x60);
constexpr GUID kIidArchiveUpdateCallback = Iid(6, 0x80);
constexpr GUID kIidOutArchive = Iid(6, 0xA0);
constexpr GUID kClsidFormat7z = {0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, 0x07, 0, 0}};

// Item properties.
constexpr PROPID kpidPath = 3;
constexpr PROPID kpidIsDir = 6;
constexpr PROPID kpidSize = 7;
constexpr PROPID kpidAttrib = 9;
constexpr PROPID kpidMTime = 12;
constexpr PROPID kpidIsAnti = 21;

// In all these interfaces the order of the methods is the binary contract: calls go by vtable
// slot, so a method moved, added or dropped in the middle would send later calls to the wrong
// function.
struct ISequentialInStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
};
struct ISequentialOutStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
};
struct IInStream : ISequentialInStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) = 0;
};
struct IOutStream : ISequentialOutStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 size) = 0;
};
struct IProgress : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
};
struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
};
// Deriving from IProgress matters for the layout: after the three IUnknown slots come SetTotal and
// SetCompleted, and only then GetStream.
struct IArchiveExtractCallback : IProgress {
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** stream, INT32 mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
};
struct IInArchive : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UINT64* max_check, IArchiveOpenCallback* cb) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 test,
                                            IArchiveExtractCallback* cb) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
};
struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UINT32 index, INT32* new_data, INT32* new_props,
                                                      UINT32* index_in_archive) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialInStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
};
struct IOutArchive : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE UpdateItems(ISequentialOutStream* out, UINT32 count,
                                                IArchiveUpdateCallback* cb) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFileTimeType(UINT32* type) = 0;
};

using CreateObjectFn = HRESULT(WINAPI*)(const GUID* clsid, const GUID* iid, void** object);

}  // namespace sevenzip_abi

namespace {

using namespace sevenzip_abi;

// --- Our side of the interfaces -------------------------------------------

// Reference counting and QueryInterface for one object answering the given
// interface ids (the first is also returned for IUnknown).
template <typename Primary>
class ComObject : public Primary {
 public:
  // Lets `delete this` in Release run the derived destructor, which is where the streams close
  // their files. It is declared here and not in the interfaces, so its slot comes after the ones
  // the library knows.
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // One pointer serves every id that is answered, because each interface here extends a single
    // base: an IInStream's vtable begins with that of ISequentialInStream.
    if (IsEqualGUID(iid, IID_IUnknown) || Answers(iid)) {
      *out = static_cast<Primary*>(this);
      // The caller gets a reference of its own and must release it.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied out first, since refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool Answers(REFIID iid) const = 0;

 private:
  // A new object already carries its creator's reference. That one is either adopted by a Ref or
  // passed to the library by GetStream, so neither place calls AddRef.
  std::atomic<ULONG> refs_{1};
};

// Holds one reference and releases it.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  // Takes over the reference the caller holds, without AddRef; passing a borrowed pointer would
  // release it once too often.
  explicit Ref(T* object) : p(object) {}
  // A copy would release the same reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    // Null is allowed; Create relies on it after letting go of its output stream early.
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// Shared by both stream classes. The origin goes straight through, as the interface's 0, 1 and 2
// (start, current, end) are the values of FILE_BEGIN, FILE_CURRENT and FILE_END. A null position
// means the caller does not want the new one.
HRESULT SeekFile(HANDLE file, INT64 offset, UINT32 origin, UINT64* position) {
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  if (!SetFilePointerEx(file, to, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
  if (position) *position = static_cast<UINT64>(now.QuadPart);
  return S_OK;
}

class FileInStream : public ComObject<IInStream> {
 public:
  explicit FileInStream(HANDLE file) : file_(file) {}
  HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) override {
    DWORD got = 0;
    const BOOL ok = ReadFile(file_.get(), data, size, &got, nullptr);
    if (processed) *processed = got;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) override {
    return SeekFile(file_.get(), offset, origin, position);
  }

 protected:
  bool Answers(REFIID iid) const override {
    return IsEqualGUID(iid, kIidInStream) || IsEqualGUID(iid, kIidSequentialInStream);
  }

 private:
  base::ScopedHandle file_;
};

class FileOutStream : public ComObject<IOutStream> {
 public:
  explicit FileOutStream(HANDLE file) : file_(file) {}
  HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) override {
    DWORD put = 0;
    const BOOL ok = WriteFile(file_.get(), data, size, &put, nullptr);
    if (processed) *processed = put;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* position) override {
    return SeekFile(file_.get(), offset, origin, position);
  }
  HRESULT STDMETHODCALLTYPE SetSize(UINT64 size) override {
    LARGE_INTEGER at{}, now{}, end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const HANDLE file = file_.get();
    if (!SetFilePointerEx(file, at, &now, FILE_CURRENT) || !SetFilePointerEx(file, end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(file) || !SetFilePointerEx(file, now, nullptr, FILE_BEGIN)) {
      return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
  }

 protected:
  bool Answers(REFIID iid) const override {
    return IsEqualGUID(iid, kIidOutStream) || IsEqualGUID(iid, kIidSequentialOutStream);
  }

 private:
  base::ScopedHandle file_;
};

// Sharing only reads means the open fails while another process has the file open for writing, and
// keeps writers out afterwards. Callers must read GetLastError before doing anything else.
HANDLE OpenRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Empties a file that exists already. Nothing is shared, so nobody else can open or delete the
// file until the handle is closed.
HANDLE OpenNew(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool MakeFolders(const base::fs::path& folder) {
  std::error_code ec;
  base::fs::create_directories(folder, ec);
  return base::fs::is_directory(folder, ec);
}

class ExtractCallback : public ComObject<IArchiveExtractCallback> {
 public:
  ExtractCallback(base::fs::path destination, std::vector<std::wstring> paths, std::vector<bool> dirs)
      : destination_(std::move(destination)), paths_(std::move(paths)), dirs_(std::move(dirs)) {}

  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** stream, INT32 mode) override {
    *stream = nullptr;
    if (mode != 0) return S_OK;  // testing or skipping: nothing to write
    if (index >= paths_.size()) return E_INVALIDARG;
    const base::fs::path target = destination_ / paths_[index];
    if (dirs_[index]) return MakeFolders(target) ? S_OK : E_FAIL;
    // Entries come folder by folder: checking a folder that was made for the
    // previous entry again costs two file-system lookups per file, a tenth of
    // the time of creating a small file under Wine.
    const base::fs::path folder = target.parent_path();
    if (folder != made_folder_) {
      if (!MakeFolders(folder)) return E_FAIL;
      made_folder_ = folder;
    }
    HANDLE file = OpenNew(target.wstring());
    if (file == INVALID_HANDLE_VALUE) {
      failure_ = HRESULT_FROM_WIN32(GetLastError());
      failed_path_ = paths_[index];
      return failure_;
    }
    *stream = new FileOutStream(file);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override {
    if (result != 0 && operation_error_ == 0) operation_error_ = result;
    return S_OK;
  }

  // 0, or the library's per-item result (1 unsupported method, 2 data
  // error, 3 CRC error, ...).
  INT32 operation_error() const { return operation_error_; }
  HRESULT failure() const { return failure_; }
  const std::wstring& failed_path() const { return failed_path_; }

 protected:
  bool Answers(REFIID iid) const override {
    return IsEqualGUID(iid, kIidArchiveExtractCallback) || IsEqualGUID(iid, kIidProgress);
  }

 private:
  base::fs::path destination_;
  base::fs::path made_folder_;  // the folder the previous file went to
  std::vector<std::wstring> paths_;
  std::vector<bool> dirs_;
  INT32 operation_error_ = 0;
  HRESULT failure_ = S_OK;
  std::wstring failed_path_;
};

// One file to pack: `path` is where it lies on disk, `name` what it is called in the archive. Size
// and time are taken when Create gathers the list, not when the data is read.
struct SourceFile {
  std::wstring path;
  std::wstring name;
  UINT64 size = 0;
  FILETIME modified{};
  // Create does not fill this from the disk, so a hidden or read-only source is stored as an
  // ordinary file.
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
};

// Answers the library's questions about each file to pack, by its index in files_.
class UpdateCallback : public ComObject<IArchiveUpdateCallback> {
 public:
  explicit UpdateCallback(std::vector<SourceFile> files) : files_(std::move(files)) {}

  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UINT32, INT32* new_data, INT32* new_props,
                                              UINT32* index_in_archive) override {
    // Every item is new: data and properties both come from this object, and the index of -1 says
    // there is no older archive entry to copy from.
    if (new_data) *new_data = 1;
    if (new_props) *new_props = 1;
    if (index_in_archive) *index_in_archive = static_cast<UINT32>(-1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID id, PROPVARIANT* value) override {
    // Done before the range check so that the caller gets a valid, empty value on every path,
    // including the default case below.
    PropVariantInit(value);
    if (index >= files_.size()) return E_INVALIDARG;
    const SourceFile& f = files_[index];
    switch (id) {
      case kpidPath:
        value->vt = VT_BSTR;
        // The library takes over this string and frees it, so it must be a BSTR of its own and not
        // a pointer into files_.
        value->bstrVal = SysAllocString(f.name.c_str());
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
      case kpidIsDir:
      // Both are false for every item, since Create turns folders away.
      case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_FALSE;
        return S_OK;
      case kpidSize:
        value->vt = VT_UI8;
        value->uhVal.QuadPart = f.size;
        return S_OK;
      case kpidAttrib:
        value->vt = VT_UI4;
        value->ulVal = f.attributes;
        return S_OK;
      case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime = f.modified;
        return S_OK;
      default:
        return S_OK;  // VT_EMPTY: not given
    }
  }
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialInStream** stream) override {
    *stream = nullptr;
    if (index >= files_.size()) return E_INVALIDARG;
    // Sources are opened one by one on request, so a long list does not hold all its files open.
    // One that vanished since Create looked at it fails here.
    HANDLE file = OpenRead(files_[index].path);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    *stream = new FileInStream(file);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32) override { return S_OK; }

 protected:
  bool Answers(REFIID iid) const override {
    return IsEqualGUID(iid, kIidArchiveUpdateCallback) || IsEqualGUID(iid, kIidProgress);
  }

 private:
  std::vector<SourceFile> files_;
};

// The code keeps the numbering of its source, so it needs the message beside it: 2 is a missing
// file when it comes from Windows and a data error when it is an item result.
ArchiveResult Fail(std::int32_t code, std::string message) { return {false, code, std::move(message)}; }

// The codes named here get fixed wording; S_FALSE in particular is a success code that Open uses
// for a file it does not recognise. Others are looked up in the system's message table.
std::string HresultText(HRESULT hr) {
  switch (hr) {
    case S_FALSE: return "not an archive of this format";
    case E_ABORT: return "aborted";
    case E_OUTOFMEMORY: return "out of memory";
    case E_NOTIMPL: return "not implemented";
    default: break;
  }
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and stores its address in `text`, hence the
  // odd cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
  // there are no arguments to fill them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? base::WideToUtf8(std::wstring(text, n)) : base::Format("error 0x{}", static_cast<unsigned long>(hr));
  if (text) LocalFree(text);
  // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied.".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// Wording for the per-item results that ExtractCallback stores. Callers rule out 0 first, which
// would otherwise read as "item error".
const char* OperationText(INT32 result) {
  switch (result) {
    case 1: return "unsupported method";
    case 2: return "data error";
    case 3: return "CRC error";
    case 4: return "unavailable data";
    case 5: return "unexpected end of data";
    case 6: return "data after the end";
    case 7: return "not an archive";
    case 8: return "headers error";
    case 9: return "wrong password";
    default: return "item error";
  }
}

}  // namespace

std::unique_ptr<SevenZip> SevenZip::Load(const std::wstring& dll_path, ArchiveResult* error) {
  // The DLL's own dependencies are looked for only in its folder and in System32, not in the
  // current folder or PATH. The first of these flags needs dll_path to be a full path.
  HMODULE module = LoadLibraryExW(dll_path.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    if (error) *error = Fail(static_cast<std::int32_t>(GetLastError()), "cannot load the 7-Zip library");
    return nullptr;
  }
  FARPROC create = GetProcAddress(module, "CreateObject");
  if (!create) {
    // No SevenZip object owns the module yet, so it has to be unloaded by hand.
    FreeLibrary(module);
    if (error) *error = Fail(ERROR_PROC_NOT_FOUND, "the 7-Zip library has no CreateObject");
    return nullptr;
  }
  // The constructor is private, which rules out make_unique. From here the object owns the module.
  return std::unique_ptr<SevenZip>(new SevenZip(module, reinterpret_cast<void*>(create)));
}

std::unique_ptr<SevenZip> SevenZip::LoadHeld(const std::wstring& dll_path, const std::wstring& root,
                                             const std::function<void(std::chrono::milliseconds)>& sleep,
                                             ArchiveResult* error) {
  platform::HeldFile held;
  const std::uint32_t refused = base::RetryWhileBusy("the unpacking library", [&] {
    return platform::RefusalOutside(dll_path, root, &held);
  }, sleep);
  if (refused) {
    if (error) *error = Fail(static_cast<std::int32_t>(refused), "the unpacking library is not usable");
    return nullptr;
  }
  std::unique_ptr<SevenZip> library;
  ArchiveResult failure;
  base::BusyWaits load;
  load.access_denied_too = true;
  base::RetryWhileBusy("loading the unpacking library", [&] {
    library = Load(dll_path, &failure);
    return library ? 0u : static_cast<std::uint32_t>(failure.code);
  }, sleep, load);
  if (!library && error) *error = failure;
  return library;
}

// Unloads the code behind every handler, so none may outlive this object. Extract and Create hold
// theirs in local Refs, released before they return.
SevenZip::~SevenZip() { FreeLibrary(static_cast<HMODULE>(module_)); }

ArchiveResult SevenZip::Extract(const std::wstring& archive, const std::wstring& destination) {
  const base::ScopedHandle file(OpenRead(archive));
  if (!file) {
    const DWORD code = GetLastError();
    return Fail(static_cast<std::int32_t>(code), "cannot open " + base::WideToUtf8(archive) + ": " +
                                                     HresultText(HRESULT_FROM_WIN32(code)));
  }
  return ExtractOpened(static_cast<void*>(file.get()), destination);
}

ArchiveResult SevenZip::ExtractOpened(void* archive_file, const std::wstring& destination) {
  const auto create = reinterpret_cast<CreateObjectFn>(create_object_);
  IInArchive* raw = nullptr;
  HRESULT hr = create(&kClsidFormat7z, &kIidInArchive, reinterpret_cast<void**>(&raw));
  if (hr != S_OK || !raw) return Fail(hr, "cannot create the 7z handler");
  Ref<IInArchive> handler(raw);
  // The stream owns a duplicate: the same open file, closed with the stream.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(archive_file), GetCurrentProcess(), &file, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    const DWORD code = GetLastError();
    return Fail(static_cast<std::int32_t>(code), "cannot use the archive's handle: " +
                                                     HresultText(HRESULT_FROM_WIN32(code)));
  }
  Ref<FileInStream> stream(new FileInStream(file));
  if (stream->Seek(0, 0, nullptr) != S_OK) return Fail(E_FAIL, "cannot read the archive from its start");
  const UINT64 max_check = 1 << 22;
  hr = handler->Open(stream.p, &max_check, nullptr);
  if (hr != S_OK) return Fail(hr, "cannot open the archive: " + HresultText(hr));

  UINT32 count = 0;
  handler->GetNumberOfItems(&count);
  std::vector<std::wstring> paths(count);
  std::vector<bool> dirs(count);
  for (UINT32 i = 0; i < count; ++i) {
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring name;
    if (handler->GetProperty(i, kpidPath, &value) == S_OK && value.vt == VT_BSTR && value.bstrVal) {
      name.assign(value.bstrVal, SysStringLen(value.bstrVal));
    }
    PropVariantClear(&value);
    const auto safe = archive::SafeRelativePath(name);
    if (!safe) {
      handler->Close();
      return Fail(E_ACCESSDENIED, "unsafe name in archive: " + base::WideToUtf8(name));
    }
    paths[i] = *safe;
    PropVariantInit(&value);
    dirs[i] = handler->GetProperty(i, kpidIsDir, &value) == S_OK && value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    PropVariantClear(&value);
  }

  if (!MakeFolders(destination)) {
    handler->Close();
    return Fail(ERROR_PATH_NOT_FOUND, "cannot create " + base::WideToUtf8(destination));
  }
  Ref<ExtractCallback> callback(new ExtractCallback(destination, std::move(paths), std::move(dirs)));
  hr = handler->Extract(nullptr, static_cast<UINT32>(-1), 0, callback.p);
  handler->Close();
  if (callback->failure() != S_OK) {
    return Fail(callback->failure(), "cannot write " + base::WideToUtf8(callback->failed_path()) + ": " +
                                         HresultText(callback->failure()));
  }
  if (hr != S_OK) return Fail(hr, "extraction failed: " + HresultText(hr));
  if (callback->operation_error() != 0) {
    return Fail(callback->operation_error(), OperationText(callback->operation_error()));
  }
  return {true, 0, {}};
}

ArchiveResult SevenZip::Create(const std::wstring& archive,
                               const std::vector<std::pair<std::wstring, std::wstring>>& files) {
  std::vector<SourceFile> sources;
  for (const auto& [path, name] : files) {
    const auto safe = archive::SafeRelativePath(name);
    if (!safe) return Fail(E_INVALIDARG, "unsafe name for archive: " + base::WideToUtf8(name));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail(static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND), "not a file: " + base::WideToUtf8(path));
    }
    SourceFile f;
    f.path = path;
    f.name = *safe;
    f.size = (static_cast<UINT64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    f.modified = data.ftLastWriteTime;
    sources.push_back(std::move(f));
  }
  const auto create = reinterpret_cast<CreateObjectFn>(create_object_);
  IOutArchive* raw = nullptr;
  HRESULT hr = create(&kClsidFormat7z, &kIidOutArchive, reinterpret_cast<void**>(&raw));
  if (hr != S_OK || !raw) return Fail(hr, "cannot create the 7z writer");
  Ref<IOutArchive> writer(raw);
  const base::fs::path target(archive);
  if (target.has_parent_path() && !MakeFolders(target.parent_path())) {
    return Fail(ERROR_PATH_NOT_FOUND, "cannot create the folder of " + base::WideToUtf8(archive));
  }
  HANDLE file = OpenNew(archive);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Fail(static_cast<std::int32_t>(code), "cannot create " + base::WideToUtf8(archive));
  }
  Ref<FileOutStream> out(new FileOutStream(file));
  Ref<UpdateCallback> callback(new UpdateCallback(std::move(sources)));
  hr = writer->UpdateItems(out.p, static_cast<UINT32>(files.size()), callback.p);
  if (hr != S_OK) {
    out.p->Release();
    out.p = nullptr;
    platform::DeleteFileWhereNamed(archive);  // never leave half an archive behind
    return Fail(hr, "packing failed: " + HresultText(hr));
  }
  return {true, 0, {}};
}

}  // namespace archive
