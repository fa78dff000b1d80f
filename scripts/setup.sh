#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the demo
# need. Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git
    libusb-1.0-0-dev
    libgtest-dev libgmock-dev
    libcli11-dev nlohmann-json3-dev
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev
    qt6-qpa-plugins fonts-dejavu-core
    umockdev libumockdev-dev
    xvfb xauth
    clang-format
    clang-14 libclang-rt-14-dev
    libusbredirparser-dev qemu-system-x86 busybox-static cpio
    libfuse3-dev fuse3 rsync attr
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
