#!/usr/bin/env bash
# Runs a Windows program in a build tree's Wine session; CMake uses it as the
# cross-compiling emulator, so ctest and custom commands run .exe files here.
#   wine-run.sh SESSION_DIR PROGRAM.exe [ARGS...]
# The session is started on demand for a program run outside ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
session=$(realpath -m "$1"); shift
if [ ! -f "$session/prefix/system.reg" ]; then
    "$here/wine-session.sh" start "$session" >&2
fi
zv_wine_env "$session"
exec wine "$@"
