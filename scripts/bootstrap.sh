#!/usr/bin/env bash
# Makes this machine ready to build and test: installs the Debian packages the
# project needs and the cross-built Windows libraries, then prints the path of
# the dependency prefix on its last line. Idempotent; a warm machine takes a
# second or two.
#
# The prefix lives outside the clone, in
#   ${ZENTROVA_DEPS_CACHE:-/var/cache/zentrova-deps}/<key>/prefix
# where <key> hashes the build recipe and the versions of the toolchain and of
# the Debian packages the sources come from, so a new version or recipe
# rebuilds and the old entry is left for `make clean-deps-cache`.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZENTROVA_DEPS_CACHE:-/var/cache/zentrova-deps}
log() { printf '[bootstrap] %s\n' "$*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

apt_updated=0
apt_update_once() {
    [ $apt_updated = 1 ] && return 0
    apt-get update -qq
    apt_updated=1
}

install_packages() {
    local missing=() p
    while read -r p; do
        case $p in ''|'#'*) continue ;; esac
        installed "$p" || missing+=("$p")
    done <"$here/deps-packages.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" = 0 ] || { log "need root to install: ${missing[*]}"; exit 1; }
    log "installing packages: ${missing[*]}"
    apt_update_once
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get source needs a deb-src entry; Debian images ship only binary ones. The new
# entry mirrors the first deb822 file (or sources.list) with Types switched.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local target=/etc/apt/sources.list.d/zentrova-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$target"
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/zentrova-deb-src.list
    else
        log "no apt sources found to derive a deb-src entry from"; exit 1
    fi
    log "added a deb-src entry"
    apt_updated=0
    apt_update_once
}

cache_key() {
    {
        sha256sum "$here/build-deps.sh" "$here"/patches/* | cut -d' ' -f1
        # The binary packages below come from the source packages that build-deps.sh
        # unpacks: when Debian ships new sources, these versions move too, and reading
        # them needs no apt-get update on a warm machine.
        dpkg-query -W g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
            libssl-dev libcurl4-openssl-dev libsqlite3-dev libsqlitecpp-dev googletest \
            nlohmann-json3-dev 7zip libpugixml-dev libzip-dev
    } | sha256sum | cut -c1-16
}

install_packages
key=$(cache_key)
prefix=$CACHE/$key/prefix
if [ ! -f "$CACHE/$key/complete" ]; then
    ensure_deb_src
    log "building the Windows libraries into $CACHE/$key (once; about 10 minutes)"
    rm -rf "$CACHE/$key"
    mkdir -p "$CACHE/$key"
    t0=$(date +%s)
    "$here/build-deps.sh" "$prefix" "$CACHE/work"
    touch "$CACHE/$key/complete"
    log "Windows libraries built in $(( $(date +%s) - t0 )) s"
fi
echo "$prefix"
