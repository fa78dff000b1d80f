#!/usr/bin/env bash
# Runs the demo under a virtual display and saves screenshots of the window
# to docs/: the browsed phone, the window during a download, and a whole
# folder being downloaded with the progress bar.
# Needs xvfb, xdotool and imagemagick (installed here if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for p in xdotool imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
        sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
        $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
    }
done
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh
build="${BUILD_DIR:-build}"
mkdir -p docs
xvfb-run -a -s "-screen 0 1024x700x24" bash scripts/screenshot_session.sh "$build"
exec xvfb-run -a -s "-screen 0 1024x700x24" bash scripts/screenshot_folder_session.sh "$build"
