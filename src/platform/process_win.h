// Starting and finding programs: the process snapshot test and the program
// starts used by the store launch, the shell steps and the tasks.
// Callable from any thread.
//
// The installer runs elevated, often from a Downloads folder: a program is
// never found by search (which looks beside the executable and in the
// working folder before the system folder) and never started through the
// shell's verbs (which per-user classes can redirect). A bare program name
// ("regsvr32") means the system folder's program; otherwise the caller gives
// a full path, which becomes the application name of CreateProcessW.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The token elevation flag of this process (read once); false when it cannot
// be read.
bool IsProcessElevated();

// A running process whose executable file name equals `exe_name` without
// regard to case. False when the snapshot cannot be taken.
bool IsProcessRunning(const std::wstring& exe_name);

// The processes running now, each with its executable's file name; none when
// the snapshot cannot be taken.
struct RunningProcess {
  std::uint32_t pid = 0;
  std::wstring name;
};
std::vector<RunningProcess> RunningProcesses();
// The full path of a running process's executable; "" when it cannot be
// opened or read.
std::wstring ProcessImagePath(std::uint32_t pid);

// "<system folder>\<name>", ".exe" added when `name` has no extension;
// `name` may name a subfolder ("wbem\wmic.exe").
std::wstring SystemProgramPath(const std::wstring& name);
// The program `file` stands for: a bare name is the system folder's program,
// a full path ("C:\..." or "\\server\...") stays as it is; anything else (a
// relative path) is refused with "".
std::wstring ResolveProgram(const std::wstring& file);

// Starts `file` (see ResolveProgram) with `parameters` (already quoted by the
// caller), no handles inherited, in `working_folder` or else the program's own
// folder. With `wait`, waits for the program without limit and returns its
// exit code; without, returns 0 once it started. A failed start returns the
// system's error code (ERROR_BAD_PATHNAME for a refused name), also given in
// `start_error` (0 when the program started), which tells it from an exit code.
std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool wait,
                         const std::wstring& working_folder, int show, std::uint32_t* start_error = nullptr);
// Runs a program of the product that must lie inside `root` (an unpacked
// Setup.exe) with a normal window and waits for it: checked with
// RefusalOutside and held unchangeable from that check until it has started.
// A scanner that holds the file, or refuses its start for a moment, is waited
// out through `sleep` (base::RetryWhileBusy, one log line per series); an
// exit code is never retried. The program's exit code, else the error that
// kept it from starting (ERROR_ACCESS_DENIED for a file outside `root`).
std::uint32_t RunHeldProgram(const std::wstring& program, const std::wstring& root, const std::wstring& parameters,
                             const std::function<void(std::chrono::milliseconds)>& sleep);
// As RunProcess with a normal window, waiting at most 5 s: the exit code at
// that moment (STILL_ACTIVE, 259, when the program still runs).
std::uint32_t RunProcessBriefly(const std::wstring& file, const std::wstring& parameters);

// The system folder's regsvr32 with "/s [/u ]"<dll>"", hidden, waited for: its
// exit code, or 0xFFFFFFFF when it cannot be started.
std::uint32_t RunRegsvr32(const std::wstring& dll_path, bool unregister);

// Starts "<exe>" <arguments> with a restricted token of this process (largest
// privileges dropped, Administrators deny-only, medium integrity), waits up
// to 5 s and stores the exit code at that moment. 0, 2 when the program does
// not exist, or the system error code of the failing step.
std::uint32_t RunWithoutAdminRights(const std::wstring& exe_path, const std::wstring& arguments,
                                    std::uint32_t* exit_code = nullptr);

// Runs the program (see ResolveProgram) hidden at idle priority with only
// its output pipe inherited and returns what it wrote to standard output and
// error, as UTF-8 (UTF-16 output with a byte-order mark converted); "" when
// it cannot be started.
std::string RunCaptured(const std::wstring& file, const std::wstring& parameters);

}  // namespace platform
