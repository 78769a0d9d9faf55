#!/usr/bin/env bash
# `make demo`: runs the freshly built installer under Wine in a new prefix of
# its own and tells what it did.
#   demo.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
build=$(realpath "$1")
session=$build/demo
exe=$build/ZentrovaInstaller.exe

"$here/wine-session.sh" stop "$session" >/dev/null 2>&1
rm -rf "$session"
# The test session's prefix, when there is one, serves as the template.
ZV_WINE_TEMPLATE=$build/wine/prefix "$here/wine-session.sh" start "$session" || exit 1
zv_wine_env "$session"
trap '"$here/wine-session.sh" stop "$session" >/dev/null 2>&1' EXIT

echo "=== running $(basename "$exe") ($(stat -c %s "$exe") bytes) in $WINEPREFIX"
wine "$exe"
rc=$?
echo "=== ZentrovaInstaller.exe exited with code $rc"
exit $rc
