// Test stand-in for a virus scanner that opens a fresh file and keeps it for
// a while: opens FILE for reading with no sharing at all (every other open
// then fails with a sharing violation), prints "held", keeps it MS
// milliseconds, closes it and prints "released".
//   file_holder.exe FILE MS
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("not held: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(wcstoul(argv[2], nullptr, 10)));
  CloseHandle(file);
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
