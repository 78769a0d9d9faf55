// Process entry of ZentrovaInstaller.exe. Start-up and shut-down grow here as
// the subsystems they call come into being; for now the process only starts
// and reports success.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  return 0;
}
