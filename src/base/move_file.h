// Renaming a file, replacing what has the new name, without following a
// link at either name: the file is opened once (as itself, never a link's
// target) and renamed through that handle; POSIX rename() never follows a
// link either. For renames inside folders the caller trusts (the
// downloader's file beside its target, a database set aside in its folder).
#pragma once

#include "base/fs.h"

namespace base {

// True when `from`, a plain file, now has the name `to` (a file there is
// replaced). Same volume only.
bool MoveFileReplacing(const base::fs::path& from, const base::fs::path& to);

}  // namespace base
