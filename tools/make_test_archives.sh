#!/usr/bin/env bash
# Builds the 7z archives the archive tests unpack, with Debian's 7zz:
#   make_test_archives.sh DEST
# DEST/tree/        the files that normal.7z holds (the tests compare them)
# DEST/normal.7z    nested folders, an empty file, an empty folder, a
#                   non-ASCII name, a 200 KB pseudo-random file
# DEST/corrupt.7z   normal.7z cut short
# DEST/parent.7z    one entry "../../evil.txt"
# DEST/absolute.7z  one entry with an absolute path
set -euo pipefail
dest=$1
rm -rf "$dest"
mkdir -p "$dest/tree/sub/deeper" "$dest/tree/emptydir" "$dest/work/a/b"
printf 'first file\r\n' >"$dest/tree/a.txt"
python3 -c 'import hashlib,sys; sys.stdout.buffer.write(b"".join(hashlib.sha256(str(i).encode()).digest() for i in range(6400)))' \
    >"$dest/tree/sub/b.bin"
: >"$dest/tree/sub/deeper/empty.txt"
printf 'unicode name\n' >"$dest/tree/sub/名字.txt"
(cd "$dest/tree" && 7zz a -bd -y ../normal.7z . >/dev/null)
head -c 2000 "$dest/normal.7z" >"$dest/corrupt.7z"
printf 'evil\n' >"$dest/work/evil.txt"
(cd "$dest/work/a/b" && 7zz a -bd -y -spf ../../../parent.7z ../../evil.txt >/dev/null)
7zz a -bd -y -spf "$dest/absolute.7z" "$dest/work/evil.txt" >/dev/null
rm -rf "$dest/work"
