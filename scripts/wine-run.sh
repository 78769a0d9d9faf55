#!/usr/bin/env bash
# Runs a Windows program in a build tree's Wine session; CMake uses it as the
# cross-compiling emulator, so ctest and custom commands run .exe files here.
#   wine-run.sh SESSION_DIR PROGRAM.exe [ARGS...]
# The session is started on demand for a program run outside ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
session=$(realpath -m "$1"); shift
if [ ! -f "$session/prefix/system.reg" ]; then
    "$here/wine-session.sh" start "$session" >&2
fi
zv_wine_env "$session"
# The first Wine program of a session starts Wine's own services (services.exe,
# winedevice.exe, explorer.exe), which inherit its standard output and error and
# outlive it. Were those ctest's pipes, ctest would wait for them forever; a file
# keeps them away from the caller, and is shown once the program has ended.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
exit $rc
