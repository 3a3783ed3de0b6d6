#!/usr/bin/env bash
# tests/need.sh ROMS_DIR MEDIA_DIR [rom:NAME | media:NAME]... -- COMMAND...
# Runs COMMAND when every named ROM image and media file can be read; else
# prints which one is missing and in which folder, and exits 77 (the test
# counts as skipped). Made by vizo_need in cmake/tests.cmake.
roms=$1 media=$2
shift 2
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
    rom:*) [ -r "$roms/${1#rom:}" ] || { echo "ROM ${1#rom:} missing in VIZO_ROMS=$roms"; exit 77; } ;;
    media:*) [ -r "$media/${1#media:}" ] || { echo "media ${1#media:} missing in VIZO_MEDIA=$media"; exit 77; } ;;
    *) echo "need.sh: $1 is neither rom:NAME nor media:NAME"; exit 2 ;;
    esac
    shift
done
shift
exec "$@"
