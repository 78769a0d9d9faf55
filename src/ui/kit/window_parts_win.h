// What the window kit's own files share about its windows: the repaint and
// mail messages, and the window class registration. Not for the kit's users.
#pragma once

#include <windows.h>

namespace kit {

// The repaint timer; control timers use ids from 0x100 on.
inline constexpr UINT_PTR kPaintTimer = 1;
inline constexpr DWORD kPaintInterval = 33;  // ms, about 30 frames a second
inline constexpr UINT kPaintMessage = WM_APP + 0x3F0;
inline constexpr UINT kMailMessage = WM_APP + 0x3F1;

// Registers the window class `name` of this module once (true: it exists).
bool RegisterClassOnce(const wchar_t* name, WNDPROC proc);

}  // namespace kit
