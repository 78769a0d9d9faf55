// GDI+ as the kit includes it: its headers want the min and max of the
// Windows headers, which NOMINMAX-free builds get from <algorithm> here.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>
