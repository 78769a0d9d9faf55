// Test stand-in for a running installer: holds a named mutex until its
// standard input closes, after printing "ready".
//   mutex_holder.exe NAME
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[1]);
  if (!mutex) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(mutex);
  return 0;
}
