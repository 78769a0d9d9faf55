// A file name inside a downloaded archive: accepted names are relative,
// stay below the destination and name exactly one file.
#include "archive/archive_path.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring name = fuzz::Wide(data, size);
  const auto safe = archive::SafeRelativePath(name);
  if (!safe) return 0;
  FUZZ_CHECK(!safe->empty());
  FUZZ_CHECK(safe->front() != L'\\' && safe->back() != L'\\');
  FUZZ_CHECK(safe->find(L':') == std::wstring::npos);
  FUZZ_CHECK(safe->find(L'/') == std::wstring::npos);
  FUZZ_CHECK(safe->find(L"\\\\") == std::wstring::npos);
  std::size_t start = 0;
  while (start <= safe->size()) {
    const auto end = std::min(safe->find(L'\\', start), safe->size());
    const std::wstring_view segment(safe->data() + start, end - start);
    FUZZ_CHECK(!segment.empty() && segment != L"." && segment != L"..");
    FUZZ_CHECK(segment.back() != L'.' && segment.back() != L' ');
    for (const wchar_t c : segment) FUZZ_CHECK(c >= 0x20);
    start = end + 1;
  }
  // Accepting is stable: the accepted form is accepted as itself.
  FUZZ_CHECK(archive::SafeRelativePath(*safe) == safe);
  return 0;
}
