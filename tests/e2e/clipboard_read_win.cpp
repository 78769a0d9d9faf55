// Prints the clipboard's CF_TEXT (the bytes as they are) to standard output,
// or "(no text)"; the end-to-end tests read what the installer put there.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are: no CR added
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (OpenClipboard(nullptr)) break;
    Sleep(100);
  }
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* text = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  fputs(text ? text : "(no text)", stdout);
  if (text) GlobalUnlock(data);
  CloseClipboard();
  return text ? 0 : 1;
}
