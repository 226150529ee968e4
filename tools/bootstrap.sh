#!/bin/sh
# Installs the Debian packages that building and testing need, only those missing.
# Runs apt-get as root, through sudo otherwise.
set -e

PACKAGES="g++ cmake ninja-build clang-format pkg-config googletest libgtest-dev \
gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
libunicorn-dev libslirp-dev libglib2.0-dev clang libclang-rt-dev \
tftp-hpa atftp curl tftpd-hpa iproute2 iputils-ping python3 valgrind \
gdb-multiarch libserialport-dev libcurl4-openssl-dev nlohmann-json3-dev dpkg-dev file \
libdw-dev lcov libyaml-cpp-dev"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "bootstrap: installing$missing"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $SUDO apt-get update -qq && \
       $SUDO apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
    cat "$log"
    echo "bootstrap: package installation failed" >&2
    exit 1
fi
rm -f "$log"
