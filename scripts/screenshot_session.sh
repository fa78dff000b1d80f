#!/usr/bin/env bash
# Inside a virtual display: drives the demo with the keyboard and saves
# docs/screenshot.png (a browsed phone), docs/about.png (the About box) and
# docs/download.png (a download under way). Called by scripts/screenshot.sh.
set -euo pipefail
build="$1"
phone="$(mktemp -d)"
downloads="$(mktemp -d)"
trap 'rm -rf "$phone" "$downloads"' EXIT
cp -r "$build/demo-phone/." "$phone/"
# One large clip, so that a download lasts long enough to be seen.
head -c 3000000 /dev/urandom > "$phone/mobile/video/holiday.3gp"

export XDG_CONFIG_HOME="$phone/.config" XDG_CACHE_HOME="$phone/.cache"
"$build/phonesim/umockdev/phonesim" --mode modem --folder "$phone" -- "$build/tovren/app/tovren" &
sim=$!

window() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
shot() {  # shot FILE WINDOW
    eval "$(xdotool getwindowgeometry --shell "$2")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$1"
}

notice=$(window "Notice")
xdotool windowactivate --sync "$notice" 2>/dev/null || xdotool windowfocus --sync "$notice"
xdotool key Return
main=$(window "Tovren")
xdotool windowmove "$main" 0 0 windowsize "$main" 760 520
sleep 12   # mode switch, connection and refresh

# Focus the tree, choose a:, open mobile and choose picture.
xdotool mousemove 60 70 click 1
sleep 0.5
xdotool key Home Down Right Down Down Down
sleep 1
shot docs/screenshot.png "$main"

# The About box over the window.
xdotool mousemove 462 22 click 1
about=$(window "About")
sleep 0.5
xdotool windowmove "$about" 420 140
sleep 0.5
import -window root -crop 760x520+0+0 docs/about.png
xdotool key Return
sleep 0.5

# Choose video, select all of its clips and download them into a scratch
# folder.
xdotool key Down Down
sleep 1
xdotool mousemove 300 76 keydown ctrl click 1 keyup ctrl   # select without opening
sleep 0.5
xdotool key ctrl+a
sleep 0.5
xdotool mousemove 327 22 click 1   # Download files
window "Select Directory" >/dev/null
sleep 1
xdotool key ctrl+a
xdotool type --delay 10 "$downloads"
xdotool key Return
sleep 0.5
xdotool key Return
sleep 1.5
shot docs/download.png "$main"
sleep 5
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
