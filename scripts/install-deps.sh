#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
# Only what is missing is installed; apt-get update runs only then.
#
# --armel: also the cross build for the handheld (ARMv5TE, soft-float): the
# cross compiler and qemu-arm, and zlib and libpng for armel unpacked into
# build-armel/sysroot (their multiarch -dev packages would have to match the
# amd64 ones version for version, so they are not installed into the system).
set -euo pipefail

armel=0
for arg in "$@"; do
  case "$arg" in
    --armel) armel=1 ;;
    *) echo "usage: $0 [--armel]" >&2; exit 2 ;;
  esac
done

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
[ "$armel" = 1 ] && packages+=(g++-arm-linux-gnueabi qemu-user)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq "${missing[@]}"
fi
[ "$armel" = 1 ] || exit 0

# The armel libraries the program links: headers, static and shared
# libraries below build-armel/sysroot/usr. A stamp names the packages and
# versions unpacked, so a second run does nothing.
sysroot="$(cd "$(dirname "$0")/.." && pwd)/build-armel/sysroot"
armel_packages=(zlib1g zlib1g-dev libpng16-16 libpng-dev)
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  "${SUDO[@]}" dpkg --add-architecture armel
  "${SUDO[@]}" apt-get update -qq
fi
versions() {
  local p v
  for p in "${armel_packages[@]}"; do
    v=$(apt-cache policy "$p:armel" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    echo "$p:armel=${v:-(none)}"
  done
}
want=$(versions)
if grep -q "(none)" <<<"$want"; then
  "${SUDO[@]}" apt-get update -qq
  want=$(versions)
fi
if [ -f "$sysroot/.packages" ] && [ "$(cat "$sysroot/.packages")" = "$want" ]; then
  exit 0
fi
echo "Unpacking into $sysroot: ${armel_packages[*]} (armel)"
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# As root, apt-get download fetches as the user _apt.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$debs"; fi
(cd "$debs" && apt-get download -qq $want)
rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
echo "$want" >"$sysroot/.packages"
