// The work folders the installer makes below the program-data folder (a
// successor's folder, a diagnosis package's staging folder) and removes
// again, in this run or, when a file in them was still held, in a later one.
//
// Later runs remove exactly the folders recorded here, in the settings key
// only administrators can write, never what a name pattern finds: any user
// may create a folder of such a name in the program-data folder, and an
// elevated walk over it is a way to get files deleted. A folder is recorded
// right after it was made and forgotten once it is gone.
#pragma once

#include <string>
#include <vector>

#include "base/product_paths.h"

namespace base {

// REG_SZ in the settings key (kAdminSettingsKey): the recorded folders'
// full paths, each ended by '|' (a character no Windows path holds).
inline constexpr const wchar_t* kWorkFoldersValue = L"WorkFolders";

std::vector<std::wstring> RecordedWorkFolders(const ProductPaths& paths);

// Adds `folder` to the record (once). False when the record cannot be written.
bool RecordWorkFolder(const ProductPaths& paths, const std::wstring& folder);

// Drops `folder` from the record (any case, as Windows compares paths).
bool ForgetWorkFolder(const ProductPaths& paths, const std::wstring& folder);

// Removes each recorded folder with `remove` (true: nothing is left there)
// and forgets those that are gone; the others stay recorded for the next
// run. The folders removed.
template <typename Remove>
std::vector<std::wstring> RemoveRecordedWorkFolders(const ProductPaths& paths, Remove remove) {
  std::vector<std::wstring> removed;
  for (const std::wstring& folder : RecordedWorkFolders(paths)) {
    if (!remove(folder)) continue;
    ForgetWorkFolder(paths, folder);
    removed.push_back(folder);
  }
  return removed;
}

}  // namespace base
