// Starting and finding programs: the process snapshot test and the shell's
// "open" used by the store launch, the shell steps and the tasks.
// Callable from any thread; the shell execute calls need COM on the thread
// for some file types (the process entry initialises it).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The token elevation flag of this process (read once); false when it cannot
// be read.
bool IsProcessElevated();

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

// "regsvr32 /s [/u ]"<dll>"", hidden, waited for: its exit code, or
// 0xFFFFFFFF when it cannot be started.
std::uint32_t RunRegsvr32(const std::wstring& dll_path, bool unregister);

// Starts "<exe>" <arguments> with a restricted token of this process (largest
// privileges dropped, Administrators deny-only), waits up to 5 s and stores
// the exit code at that moment. 0, 2 when the program does not exist, or the
// system error code of the failing step.
std::uint32_t RunWithoutAdminRights(const std::wstring& exe_path, const std::wstring& arguments,
                                    std::uint32_t* exit_code = nullptr);

}  // namespace platform
