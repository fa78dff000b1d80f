#!/usr/bin/env bash
# Installs the Debian packages a task needs. Safe to run again: it asks apt
# only for what is missing.
#   scripts/setup.sh          everything: building, every test stage, the demo
#   scripts/setup.sh demo     only what building and running the program, the
#                             library and the emulated phone need
#   scripts/setup.sh package  what building the Debian packages and checking
#                             them needs
set -euo pipefail

# Building and running tovren, liborvane and phonesim.
demo=(
    cmake ninja-build g++ pkg-config
    libusb-1.0-0-dev
    libcli11-dev nlohmann-json3-dev libfuse3-dev
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev
    qt6-qpa-plugins fonts-dejavu-core
    umockdev libumockdev-dev
)
# The test suites, the sanitizer and fuzz stages, the QEMU guest and the
# screenshots.
tests=(
    git
    libgtest-dev libgmock-dev
    xvfb xauth
    clang-format
    clang-14 libclang-rt-14-dev
    libusbredirparser-dev qemu-system-x86 busybox-static cpio
    fuse3 rsync attr
)
# dpkg-buildpackage and the checks of what it makes.
package=(
    debhelper dpkg-dev fakeroot lintian appstream desktop-file-utils
)

case "${1:-all}" in
    demo) packages=("${demo[@]}") ;;
    package) packages=("${demo[@]}" "${package[@]}") ;;
    all) packages=("${demo[@]}" "${tests[@]}" "${package[@]}") ;;
    *)
        echo "usage: $0 [demo|package]" >&2
        exit 2
        ;;
esac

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
