#include "app/trusted_publisher_win.h"

#include "platform/authenticode_win.h"

namespace app {

const std::vector<std::string>& TrustedPublishers() {
  static const std::vector<std::string> trusted{ZV_TRUSTED_PUBLISHER_SHA256};
  return trusted;
}

DWORD CopySignedFile(const std::wstring& from, const std::wstring& to, std::string& reason) {
  HANDLE file = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  const platform::PublisherCheck check = platform::CheckPublisher(file, from, TrustedPublishers());
  DWORD error = 0;
  if (!check.trusted) {
    reason = check.reason;
    error = ERROR_INVALID_IMAGE_HASH;
  } else {
    error = platform::CopyCheckedFile(file, to, CREATE_ALWAYS);
  }
  CloseHandle(file);
  return error;
}

}  // namespace app
