// The feedback actions of the windows (joining the user group, the support
// page), with the diagnosis package when the user agrees: its facts and
// folders on this machine, and its archive library from a folder only
// administrators can write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace app {

// The run's exit code and detail codes so far (the window's task).
using ErrorCodesFn = std::function<std::pair<std::int32_t, std::array<std::int32_t, 4>>()>;
void SetFeedbackErrorCodes(ErrorCodesFn codes);

// A web address opened in the user's browser with the user's own rights
// (only https; see platform::OpenAddressAsUser), logged ("[ui] open <url>: ok").
void OpenWithShell(const std::string& url);

void JoinGroupFeedback(const std::string& group_link, bool diagnosis);
void ForumFeedback(bool diagnosis);

}  // namespace app
