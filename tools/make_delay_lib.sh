#!/usr/bin/env bash
# Makes a delay-load import library from a MinGW import library: the
# executable then names the DLL in its delay-import table instead of its
# import table, and the loader leaves it alone until the first call, made
# after the process restricted its library search to the system folder.
#   make_delay_lib.sh NM DLLTOOL IMPORT_LIB DLL_NAME OUTPUT
set -euo pipefail
nm_tool=$1 dlltool=$2 import_lib=$3 dll=$4 out=$5
def="$out.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$nm_tool" "$import_lib" | awk '$2 == "I" && $3 ~ /^__imp_/ { sub(/^__imp_/, "", $3); print $3 }' | sort -u
} >"$def"
"$dlltool" --input-def "$def" --dllname "$dll" --output-delaylib "$out"
