// Starting and finding programs: the process snapshot test and the shell's
// "open" used by the store launch, the shell steps and the tasks.
// Callable from any thread; the shell execute calls need COM on the thread
// for some file types (the process entry initialises it).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A running process whose executable file name equals `exe_name` without
// regard to case. False when the snapshot cannot be taken.
bool IsProcessRunning(const std::wstring& exe_name);

// Shell-execute with verb "open", no error dialogs. With `wait`, waits for
// the program without limit and returns its exit code; without, returns 0
// once it started. A failed start returns the system's error code.
std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool wait,
                         const std::wstring& working_folder, int show);
// As RunProcess with a normal window, waiting at most 5 s: the exit code at
// that moment (STILL_ACTIVE, 259, when the program still runs).
std::uint32_t RunProcessBriefly(const std::wstring& file, const std::wstring& parameters);

}  // namespace platform
