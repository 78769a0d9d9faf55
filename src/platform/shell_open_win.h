// Opening a web address in the user's browser, and starting the user's own
// programs (the store), from the elevated installer.
//
// A browser started by an elevated process runs as administrator, and with
// it whatever the page leads to. The address is therefore handed to the
// desktop's own shell (Explorer, which runs with the user's unelevated
// rights) through its automation object, so the browser starts as the user.
// Where no desktop shell answers, nothing is opened. A process that is not
// elevated opens the address itself. Call on a thread with COM initialised.
#pragma once

#include <string>

namespace platform {

enum class OpenResult { kOpened, kNotHttps, kNoUserShell, kFailed };

// Opens `url` when it is an https address (base::IsHttpsUrl).
OpenResult OpenAddressAsUser(const std::string& url);

// Starts the program `file` (a full path) with `parameters` and the window
// state `show` through the desktop's shell with its "open" verb, so that it
// runs with the user's own rights, not this process's. kNoUserShell when no
// desktop shell answers (the caller decides what then); a process that is
// not elevated is told kNoUserShell too, since it may start the program
// itself with the same rights.
OpenResult StartAsUser(const std::wstring& file, const std::wstring& parameters, int show);

const char* Describe(OpenResult result);

}  // namespace platform
