#include <windows.h>

#include "base/last_error.h"

namespace base {

unsigned long LastSystemError() { return GetLastError(); }

}  // namespace base
