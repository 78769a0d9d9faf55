#include "app/trusted_publisher_win.h"

#include "base/scoped_handle_win.h"
#include "platform/authenticode_win.h"
#include "platform/checked_write_win.h"

namespace app {
namespace {

// ERROR_INVALID_IMAGE_HASH ("the file's hash or signature is not valid"),
// which MinGW's headers lack.
constexpr DWORD kNotTrusted = 577;

}  // namespace

const std::vector<std::string>& TrustedPublishers() {
  static const std::vector<std::string> trusted{ZV_TRUSTED_PUBLISHER_SHA256};
  return trusted;
}

DWORD CopySignedFile(const std::wstring& from, const std::wstring& to, std::string& reason) {
  const base::ScopedHandle file(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  const platform::PublisherCheck check = platform::CheckPublisher(file.get(), from, TrustedPublishers());
  DWORD error = 0;
  if (!check.trusted) {
    reason = check.reason;
    error = kNotTrusted;
  } else {
    error = platform::CopyOpenFile(file.get(), to, CREATE_ALWAYS);
  }
  return error;
}

}  // namespace app
