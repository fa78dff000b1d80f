#!/usr/bin/env bash
# Saves docs/permission-hint.png: the window and its message when the user
# may not open the phone's USB node, as without the udev rule. phonesim runs
# as root and its node stays root's (mode 0644); tovren runs as the user
# nobody. Needs root, xvfb, xdotool and imagemagick.
#   scripts/screenshot_access.sh [build-dir] [phonesim] [tovren]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
phonesim="$(realpath "${2:-$build/phonesim/umockdev/phonesim}")"
tovren="$(realpath "${3:-$build/tovren/app/tovren}")"
if [ "${INSIDE_XVFB:-}" != 1 ]; then
    # -ac: the user nobody may not read root's X authority file.
    INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 900x600x24 -ac" "$0" "$build" "$phonesim" "$tovren"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/phone" "$work/home"
echo hello >"$work/phone/note.txt"
chown nobody:nogroup "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/home/run"
# The bus's folder and sockets are opened to the user (umockdev's preload
# makes its emulated netlink socket there, and connects to the node's ioctl
# socket before it opens the node); the node itself keeps root's mode.
# shellcheck disable=SC2016
"$phonesim" --mode p2k --folder "$work/phone" -- sh -c '
    chmod 1777 "$UMOCKDEV_DIR"
    find "$UMOCKDEV_DIR" -type s -exec chmod 666 {} +
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$0"' "$tovren" &
sim=$!

window() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
notice=$(window "Notice")
xdotool windowactivate --sync "$notice" 2>/dev/null || xdotool windowfocus --sync "$notice"
xdotool key Return
main=$(window "Tovren")
xdotool windowmove "$main" 0 0 windowsize "$main" 485 475
hint=$(window "Information")
xdotool windowmove "$hint" 60 110
sleep 1
mkdir -p docs
import -window root -crop 900x600+0+0 docs/permission-hint.png
xdotool key Return
sleep 0.5
kill -TERM "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
