#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
# Only what is missing is installed; apt-get update runs only then.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libbenchmark-dev
  zlib1g-dev libpng-dev libsdl2-dev
  cc65 cc1541 cbmconvert
  unzip zip bzip2 lhasa tar gzip
  sox netpbm imagemagick python3 python3-pil
  xvfb xauth strace xdotool ccache valgrind
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq "${missing[@]}"
