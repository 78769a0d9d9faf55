#!/usr/bin/env bash
# `make demo`: stamps the freshly built installer with a demo configuration,
# runs it under Wine in a new prefix of its own with a few options, and shows
# what it did: its exit code, its log and the registry values it wrote.
#   demo.sh BUILD_DIR HOST_BUILD_DIR SIGNING_KEY
# The local product server plays the product's services over HTTPS with a
# test CA; the demo prefix names that CA and the server's address in the
# administrator settings TrustedCaFile and ServiceHost (HKLM product key), so
# peers are verified as they are in production.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
build=$(realpath "$1")
host=$(realpath "$2")
key=$3
server=$build/demo-server
session=$build/demo
exe=$session/ZentrovaInstaller.exe

"$here/wine-session.sh" stop "$session" >/dev/null 2>&1
rm -rf "$session"
# The test session's prefix, when there is one, serves as the template.
ZV_WINE_TEMPLATE=$build/wine/prefix "$here/wine-session.sh" start "$session" || exit 1
zv_wine_env "$session"
trap '"$here/wine-session.sh" stop "$session" >/dev/null 2>&1; "$here/product-server.sh" stop "$server"' EXIT
# What the tests left in the template (logs, product values) is not the demo's.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/Corvell "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/Corvell
wine reg delete 'HKLM\SOFTWARE\Corvell' /f >/dev/null 2>&1
wine reg delete 'HKCU\SOFTWARE\Corvell' /f >/dev/null 2>&1

"$here/product-server.sh" stop "$server"
rm -rf "$server"
ports=$("$here/product-server.sh" start "$server" "$key" --test-release) || exit 1
https_port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["https"])' "$ports")
echo "=== local product server: https://localhost:$https_port (test CA $server/ca.pem)"
wine reg add 'HKLM\SOFTWARE\Corvell\Zentrova' /v ServiceHost /t REG_SZ /d "localhost:$https_port" /f >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\Corvell\Zentrova' /v TrustedCaFile /t REG_SZ /d "$(winepath -w "$server/ca.pem")" /f >/dev/null 2>&1

config='{"channel_id":3101,"version":"1.0.0.0","app_id":"com.example.game","quillon_main_version":"5.3.0.0","client_pseudo_protocol":"Zentrova://open?rid=42&from=demo","carousel_image_url":["http://127.0.0.1/carousel_0.png"]}'
"$host/tools/config_stamp" stamp "$build/ZentrovaInstaller.exe" "$exe" --json "$config" || exit 1
echo "=== stamped $(basename "$exe") ($(stat -c %s "$exe") bytes) with:"
"$host/tools/config_stamp" print "$exe"

echo "=== running it in $WINEPREFIX with --force-channel 3102 --mode 2"
wine "$exe" --force-channel 3102 --mode 2 </dev/null >"$session/wine.out" 2>&1
rc=$?
grep -v 'FS volume label' "$session/wine.out"
echo "=== ZentrovaInstaller.exe exited with code $rc"

log=$(find "$WINEPREFIX/drive_c/users" -path '*Corvell/Zentrova/quillon_install.log' | head -n1)
echo "=== its log ($log):"
cat "$log"
echo "=== what the product server received:"
grep '^received' "$server/server.log"
echo "=== registry values it wrote (HKLM\\SOFTWARE\\Corvell\\Zentrova):"
wine reg export 'HKLM\SOFTWARE\Corvell\Zentrova' "$session/product.reg" /y >/dev/null 2>&1 \
    && iconv -f UTF-16 -t UTF-8 "$session/product.reg" | tr -d '\r' | grep -v '^$'
exit $rc
