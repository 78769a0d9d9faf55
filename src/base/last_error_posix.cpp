#include <cerrno>

#include "base/last_error.h"

namespace base {

unsigned long LastSystemError() { return static_cast<unsigned long>(errno); }

}  // namespace base
