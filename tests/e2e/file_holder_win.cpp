// Test stand-in for a virus scanner that opens a fresh file and keeps it for
// a while: opens FILE for reading with no sharing at all (every other open
// then fails with a sharing violation), prints "held", keeps it until its
// standard input closes, then closes it and prints "released". When the
// file cannot be opened it prints "not held: error N" and ends with 1.
//   file_holder.exe FILE
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("not held: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(file);
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
