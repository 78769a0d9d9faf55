#!/usr/bin/env bash
# Cross-builds the static Windows x64 libraries the installer links against, from
# Debian source packages, with Debian's MinGW-w64 (posix thread model).
#
#   usage: build-deps.sh PREFIX WORKDIR
#
# PREFIX receives:
#   lib/libcrypto.a  include/openssl/   OpenSSL 3 libcrypto only
#   lib/libcurl.a    include/curl/      libcurl, Schannel back end, HTTP(S) only
#   lib/libsqlite3.a include/sqlite3.h  SQLite amalgamation
#   lib/libSQLiteCpp.a include/SQLiteCpp/
#   lib/libgtest*.a lib/libgmock*.a     GoogleTest and GoogleMock
#   include/nlohmann/                   the nlohmann/json headers
#   bin/7za.dll                         7-Zip archive handler library, 7z format only
#   lib/libpugixml.a include/pugi*.hpp  pugixml (window layouts)
#   lib/libzip.a     include/zip.h      libzip, deflate only (the skin archive)
# zlib comes from Debian's libz-mingw-w64-dev (the sysroot's libz.a).
#
# WORKDIR holds unpacked sources and build trees; it may be reused between
# recipes (sources are keyed by their directory name, which carries the version).
#
# Every library is built for size (-Os, each function and datum in a section
# of its own, so the installer's link drops what it does not reach) and with
# only the features the installer uses: the installer is downloaded millions
# of times, and every kilobyte is paid on each download.
set -euo pipefail

PREFIX=$(realpath -m "$1")
WORK=$(realpath -m "$2")
SRC=$WORK/src
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$WORK/build
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SIZE_FLAGS="-Os -ffunction-sections -fdata-sections"

log() { printf '[deps] %s\n' "$*" >&2; }
die() { printf '[deps] ERROR: %s\n' "$*" >&2; exit 1; }
# run_logged LOG CMD...: keeps the console quiet; on failure shows the log's tail.
run_logged() {
    local logf=$1; shift
    "$@" >>"$logf" 2>&1 || { tail -n 40 "$logf" >&2; die "failed: $* (log: $logf)"; }
}

# source_tree PKG: unpacks a Debian source package (patches applied) once and prints its path.
source_tree() {
    local pkg=$1 d
    mkdir -p "$SRC"
    d=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort -V | tail -n1)
    if [ -z "$d" ]; then
        # Mirrors do not always carry the newest source of a suite (security uploads
        # in particular), so every version apt knows is tried, newest first.
        local v fetched=0
        for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV | uniq); do
            if (cd "$SRC" && apt-get source -qq "$pkg=$v" >>"$SRC/$pkg.fetch.log" 2>&1); then
                fetched=1; break
            fi
        done
        [ $fetched = 1 ] || { tail -n 20 "$SRC/$pkg.fetch.log" >&2; die "apt-get source $pkg failed (is a deb-src entry configured?)"; }
        d=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort -V | tail -n1)
    fi
    [ -n "$d" ] || die "no source tree for $pkg"
    echo "$d"
}

TOOLCHAIN=$BUILD/toolchain.cmake
write_toolchain() {
    mkdir -p "$BUILD"
    cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER  $HOST-windres)
set(CMAKE_FIND_ROOT_PATH "$PREFIX" "/usr/$HOST")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# cmake_project NAME SRCDIR [ARGS...]: configure, build and install a CMake project into PREFIX.
cmake_project() {
    local name=$1 srcdir=$2; shift 2
    local b=$BUILD/$name
    rm -rf "$b" "$b.log"
    run_logged "$b.log" cmake -S "$srcdir" -B "$b" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"
    run_logged "$b.log" cmake --build "$b" -j "$JOBS"
    run_logged "$b.log" cmake --install "$b"
}

build_openssl() {
    local s b=$BUILD/openssl
    s=$(source_tree openssl)
    rm -rf "$b" "$b-src" && mkdir -p "$b"
    # Built from a copy: the provider tables below are edited, and the unpacked
    # source stays as Debian ships it for every other recipe.
    cp -a "$s" "$b-src" && s=$b-src
    # The providers register key encoders, key decoders and the file: store.
    # The installer never writes a key, reads its one public key through the
    # PEM reader's own ASN.1 path (tried before any decoder), and opens no
    # store; but the tables keep every encoder, decoder and the X.509, PKCS#7
    # and HTTP code they reach. Emptied, as the algorithms are by no-<name>.
    sed -i '/^\(ENCODER\|ENCODER_TEXT\|ENCODER_w_structure\|DECODER\|DECODER_w_structure\|STORE\)(/d' \
        "$s/providers/encoders.inc" "$s/providers/decoders.inc" "$s/providers/stores.inc"
    # no-autoload-config: the compiled-in OPENSSLDIR is a Linux path, which on Windows
    # resolves relative to the current drive, where an unprivileged user could plant
    # an openssl.cnf that an elevated installer would then read.
    # The installer uses MD5, SHA-1, SHA-256, AES-CBC, RSA public-key
    # encryption (PKCS#1 v1.5, with the random generator it needs), Base64 and
    # the PEM public-key reader. The default provider registers every
    # algorithm that is built, so the others are not built at all; no-err
    # drops the error strings (the installer logs codes, never the texts).
    (cd "$b" && run_logged "$b/build.log" "$s/Configure" mingw64 --cross-compile-prefix=$HOST- \
        --prefix="$PREFIX" --libdir=lib no-autoload-config \
        no-shared no-tests no-module no-dso no-engine no-legacy no-ui-console no-ssl3 no-comp \
        no-aria no-bf no-blake2 no-camellia no-cast no-chacha no-cmac no-cmp no-cms no-ct no-des no-dh no-dsa \
        no-ec no-gost no-idea no-md4 no-mdc2 no-ocb no-ocsp no-poly1305 no-rc2 no-rc4 no-rmd160 no-scrypt \
        no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ts no-whirlpool \
        no-sock no-ssl no-tls no-dtls no-async no-multiblock no-psk no-nextprotoneg no-rfc3779 \
        no-err no-filenames no-ssl-trace no-deprecated \
        $SIZE_FLAGS)
    # Only the libcrypto.a target: no apps, no libssl, no docs.
    run_logged "$b/build.log" make -C "$b" -j "$JOBS" build_generated
    run_logged "$b/build.log" make -C "$b" -j "$JOBS" libcrypto.a
    mkdir -p "$PREFIX/lib" "$PREFIX/include/openssl"
    cp "$s"/include/openssl/*.h "$b"/include/openssl/*.h "$PREFIX/include/openssl/"
    cp "$b/libcrypto.a" "$PREFIX/lib/"
}

build_curl() {
    local s; s=$(source_tree curl)
    # Debian patches curl's autotools files for its -gnutls/-nss library names;
    # the CMake build is untouched by that, so it is the one used here.
    cmake_project curl "$s" \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF \
        -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON \
        -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_PROGRESS_METER=ON \
        -DCMAKE_C_FLAGS_RELEASE="$SIZE_FLAGS -DNDEBUG"
}

build_sqlite3() {
    local s b=$BUILD/sqlite3
    s=$(source_tree sqlite3)
    rm -rf "$b" && mkdir -p "$b"
    # Debian's orig tarball is the full tree: the amalgamation is generated
    # natively, with the features left out given to its generator too (some
    # of them change the parser). Kept: WAL, triggers, user functions, column
    # metadata and declared types (SQLiteCpp asks for them), subqueries and
    # LIKE; the databases are the installer's own, plain, UTF-8, rollback or WAL.
    local omit="-DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_OMIT_DEPRECATED -DSQLITE_OMIT_SHARED_CACHE
        -DSQLITE_OMIT_PROGRESS_CALLBACK -DSQLITE_OMIT_COMPLETE -DSQLITE_OMIT_GET_TABLE -DSQLITE_OMIT_TCL_VARIABLE
        -DSQLITE_OMIT_JSON -DSQLITE_OMIT_EXPLAIN -DSQLITE_OMIT_INTROSPECTION_PRAGMAS -DSQLITE_OMIT_VIRTUALTABLE
        -DSQLITE_OMIT_WINDOWFUNC -DSQLITE_OMIT_AUTHORIZATION -DSQLITE_OMIT_UTF16 -DSQLITE_DEFAULT_MEMSTATUS=0
        -DSQLITE_OMIT_ANALYZE -DSQLITE_OMIT_AUTOVACUUM -DSQLITE_OMIT_CTE
        -DSQLITE_OMIT_DATETIME_FUNCS -DSQLITE_OMIT_FOREIGN_KEY -DSQLITE_OMIT_INCRBLOB -DSQLITE_OMIT_INTEGRITY_CHECK
        -DSQLITE_OMIT_REINDEX -DSQLITE_OMIT_VIEW -DSQLITE_OMIT_COMPILEOPTION_DIAGS
        -DSQLITE_OMIT_UPSERT -DSQLITE_OMIT_GENERATED_COLUMNS -DSQLITE_OMIT_DESERIALIZE
        -DSQLITE_OMIT_CASE_SENSITIVE_LIKE_PRAGMA"
    (cd "$b" && run_logged "$b/build.log" "$s/configure" --disable-tcl \
             && run_logged "$b/build.log" make -j "$JOBS" OPTS="$(echo $omit)" sqlite3.c sqlite3.h sqlite3ext.h)
    # shellcheck disable=SC2086  # the flag lists are word lists
    run_logged "$b/build.log" $CC $SIZE_FLAGS -DSQLITE_THREADSAFE=1 $omit \
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_DQS=0 -DSQLITE_WIN64=1 \
        -c "$b/sqlite3.c" -o "$b/sqlite3.o"
    run_logged "$b/build.log" $HOST-ar rcs "$b/libsqlite3.a" "$b/sqlite3.o"
    mkdir -p "$PREFIX/lib" "$PREFIX/include"
    cp "$b/libsqlite3.a" "$PREFIX/lib/"
    cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$PREFIX/include/"
}

build_sqlitecpp() {
    local s; s=$(source_tree sqlitecpp)
    # Built from a patched copy (patches/sqlitecpp-stdio.patch says why): the
    # library must not reference C++ streams, which would bring their locales
    # (some 400 KB) into the installer. Column.cpp's stream include goes too.
    rm -rf "$BUILD/sqlitecpp-src" && cp -a "$s" "$BUILD/sqlitecpp-src" && s=$BUILD/sqlitecpp-src
    run_logged "$BUILD/sqlitecpp-patch.log" patch -d "$s" -p1 -i "$HERE/patches/sqlitecpp-stdio.patch"
    sed -i '/^#include <i\{0,1\}ostream>$/d' "$s/src/Column.cpp"
    cmake_project sqlitecpp "$s" \
        -DCMAKE_CXX_STANDARD=20 -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITE_OMIT_LOAD_EXTENSION=ON \
        -DSQLite3_INCLUDE_DIR="$PREFIX/include" -DSQLite3_LIBRARY="$PREFIX/lib/libsqlite3.a" \
        -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF \
        -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
        -DCMAKE_CXX_FLAGS_RELEASE="$SIZE_FLAGS -DNDEBUG"
}

build_gtest() {
    [ -f /usr/src/googletest/CMakeLists.txt ] || die "package googletest is missing"
    # gtest uses Win32 primitives on MinGW; without this switch the library would be
    # compiled with GTEST_HAS_PTHREAD=1 while test code defaults to 0.
    cmake_project googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=ON
}

build_json() {
    # Copied rather than pointing at /usr/include: glibc headers must never shadow MinGW's.
    mkdir -p "$PREFIX/include"
    rm -rf "$PREFIX/include/nlohmann"
    cp -r /usr/include/nlohmann "$PREFIX/include/"
}

build_pugixml() {
    local s; s=$(source_tree pugixml)
    # Without the STL interface (std::string overloads, stream load and save):
    # the layouts are parsed from a buffer, and the stream functions would
    # bring the C++ streams and locales into the installer. The installed
    # pugiconfig.hpp says so, so every program that includes pugixml agrees.
    cmake_project pugixml "$s" -DPUGIXML_BUILD_TESTS=OFF -DPUGIXML_NO_EXCEPTIONS=OFF -DPUGIXML_NO_STL=ON \
        -DCMAKE_CXX_FLAGS_RELEASE="$SIZE_FLAGS -DNDEBUG"
    printf '\n// Built without the STL interface (scripts/build-deps.sh).\n#define PUGIXML_NO_STL\n' \
        >>"$PREFIX/include/pugiconfig.hpp"
}

build_libzip() {
    local s; s=$(source_tree libzip)
    # Reading deflated archives is all the installer needs: no encryption back end,
    # no bzip2/xz/zstd, no tools. zlib is the sysroot's.
    cmake_project libzip "$s" \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
        -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DCMAKE_C_FLAGS_RELEASE="$SIZE_FLAGS -DNDEBUG"
}

# The 7z-only handler bundle (Format7z) has only an nmake makefile upstream; this
# translates its object list into a makefile for 7-Zip's own gcc rules.
seven_zip_makefile() {
    local nm=$1 prog defs c_objs="" common_objs="" inc
    prog=$(sed -n 's/^PROG *= *\([A-Za-z0-9_]*\)\.dll/\1/p' "$nm")
    defs=$(sed -n 's/^  \(-D[A-Za-z0-9_=]*\).*/\1/p' "$nm" | tr '\n' ' ')
    for inc in $(sed -n 's/^!include "\.\.\/\.\.\/\([A-Za-z0-9]*\)\.mak"/\1/p' "$nm"); do
        case $inc in
            Aes)       c_objs+=' $O/Aes.o $O/AesOpt.o' ;;
            Crc)       c_objs+=' $O/7zCrc.o $O/7zCrcOpt.o' ;;
            LzFindOpt) c_objs+=' $O/LzFindOpt.o' ;;
            Sha256)    c_objs+=' $O/Sha256.o $O/Sha256Opt.o'; common_objs+=' $O/Sha256Prepare.o' ;;
            Sort)      c_objs+=' $O/Sort.o' ;;
            LzmaDec|7zip) ;;
            *) die "unknown include $inc.mak in $nm" ;;
        esac
    done
    printf 'include ../../warn_gcc.mak\nPROG = %s\nDEF_FILE = ../../Archive/Archive2.def\nLOCAL_FLAGS = %s\n' \
        "$prog" "$defs"
    sed -e '/^PROG\|^DEF_FILE\|^CFLAGS\|^  -D\|^!include/d' \
        -e 's/\$O\\\([A-Za-z0-9_]*\)\.obj/$O\/\1.o/g' "$nm"
    printf '\nC_OBJS +=%s\nCOMMON_OBJS +=%s\n' "$c_objs" "$common_objs"
    cat <<'MAK'
OBJS = $(COMMON_OBJS) $(WIN_OBJS) $(7ZIP_COMMON_OBJS) $(AR_OBJS) $(AR_COMMON_OBJS) \
  $(7Z_OBJS) $(COMPRESS_OBJS) $(CRYPTO_OBJS) $(C_OBJS) $O/resource.o

include ../../7zip_gcc.mak
MAK
}

build_7zip() {
    local s b=$BUILD/7zip
    s=$(source_tree 7zip)
    rm -rf "$b" && mkdir -p "$b" "$PREFIX/bin"
    seven_zip_makefile "$s/CPP/7zip/Bundles/Format7z/makefile" >"$b/Format7z.gcc.mak"
    # IS_MINGW/MSYSTEM select the MinGW flavour of 7-Zip's gcc rules on a Linux host;
    # no assembler for 7-Zip's asm files exists in Debian, so the C fallbacks are used.
    # FLAGS_FLTO is the one variable of its rules that follows their -O2, on
    # both the compile and the link line: the size flags go there.
    run_logged "$b/build.log" make -C "$s/CPP/7zip/Bundles/Format7z" -f "$b/Format7z.gcc.mak" -j "$JOBS" \
        IS_MINGW=1 MSYSTEM=MINGW64 IS_X64=1 USE_ASM= DISABLE_RAR=1 \
        CC="$CC" CXX="$CXX" RC="$HOST-windres" LFLAGS_STRIP="-s -Wl,--gc-sections" O="$b/out" \
        FLAGS_FLTO="$SIZE_FLAGS"
    cp "$b"/out/*.dll "$PREFIX/bin/7za.dll"
}

[ -f "/usr/$HOST/lib/libz.a" ] || die "libz-mingw-w64-dev is missing"
mkdir -p "$PREFIX" "$BUILD"
write_toolchain
for step in openssl curl sqlite3 sqlitecpp gtest json 7zip pugixml libzip; do
    t0=$(date +%s)
    log "building $step"
    "build_$step"
    log "$step done in $(( $(date +%s) - t0 )) s"
done
