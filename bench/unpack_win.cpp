// Unpacks one 7z archive into a folder with the installer's 7-Zip layer, as
// the install step does, and prints the time the extraction took:
//   unpack 7ZA_DLL ARCHIVE FOLDER
// (bench/unpack_bench.py compares it with native 7zz on the same archive).
#include <windows.h>

#include <cstdio>
#include <string>

#include "archive/sevenzip_win.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: unpack 7ZA_DLL ARCHIVE FOLDER\n");
    return 2;
  }
  archive::ArchiveResult error;
  const auto library = archive::SevenZip::Load(argv[1], &error);
  if (!library) {
    std::fprintf(stderr, "cannot load the library: %s\n", error.message.c_str());
    return 3;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const archive::ArchiveResult r = library->Extract(argv[2], argv[3]);
  QueryPerformanceCounter(&end);
  std::printf("extract: %s %.3f s\n", r.ok ? "ok" : r.message.c_str(),
              static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
  return r.ok ? 0 : 1;
}
