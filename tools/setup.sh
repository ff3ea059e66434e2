#!/bin/sh
# Installs the Debian packages the build and the tests need, and nothing when
# they are already there. Run as root it installs them; otherwise it prints the
# one command that would.
set -e

# 32-bit toolchain (the object word is 32 bits, so the host build is i386),
# build tools, and the host tools the storage tests talk to; the simulated
# board's wiring file (TOML, the i386 library) and control socket (JSON,
# header-only); its display frames go out as PNG through libpng (i386).
PKGS="g++-multilib gcc-multilib cmake make python3 googletest mtools dosfstools
      libtomlplusplus-dev:i386 nlohmann-json3-dev libpng-dev:i386"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_arch=1
else
    need_arch=0
fi

if [ -z "$missing" ] && [ "$need_arch" = 0 ]; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "Corvane needs Debian packages that are missing. Run as root:"
    [ "$need_arch" = 1 ] && echo "  dpkg --add-architecture i386 && apt-get update"
    echo "  apt-get install -y$missing"
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$need_arch" = 1 ]; then
    dpkg --add-architecture i386
fi
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing
