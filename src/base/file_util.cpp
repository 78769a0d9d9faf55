#include "base/file_util.h"

#include <system_error>

namespace base {

bool RemoveAllWithRetry(const std::filesystem::path& path, const std::function<void()>& wait) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ec.clear();
    fs::remove_all(path, ec);
    if (!ec) break;
    const bool retry = ec == std::errc::directory_not_empty || ec == std::errc::permission_denied;
    if (!retry) break;
    if (ec == std::errc::directory_not_empty && fs::is_directory(path, ec)) {
      std::error_code ignored;
      for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored)) {
        fs::remove_all(it->path(), ignored);
      }
    }
    if (wait && attempt + 1 < 10) wait();
  }
  std::error_code exists_ec;
  return !fs::exists(path, exists_ec) && !exists_ec;
}

}  // namespace base
