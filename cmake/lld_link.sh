#!/bin/sh
# Stands in for collect2 when GCC links the installer (see the lld.specs that
# src/app/CMakeLists.txt writes): the same GNU-style arguments go to lld's
# MinGW driver, without the LTO plugin's, which lld does not take (the build
# uses no LTO).
skip=0
for a do
    shift
    if [ $skip = 1 ]; then skip=0; continue; fi
    case $a in
        -plugin) skip=1; continue ;;
        -plugin-opt=*) continue ;;
    esac
    set -- "$@" "$a"
done
exec ld.lld "$@"
