#!/usr/bin/env bash
# Inside a virtual display: drives the demo with the keyboard and saves
# docs/folder-download.png, a whole folder being downloaded with the
# progress bar. Called by scripts/screenshot.sh.
set -euo pipefail
build="$1"
phone="$(mktemp -d)"
downloads="$(mktemp -d)"
trap 'rm -rf "$phone" "$downloads"' EXIT
cp -r "$build/demo-phone/." "$phone/"
# Large clips, so that the download lasts long enough to be seen.
for clip in holiday beach; do
    head -c 2000000 /dev/urandom > "$phone/mobile/video/$clip.3gp"
done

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

# Focus the tree and choose mobile: its directories fill the list.
xdotool mousemove 60 70 click 1
sleep 0.5
xdotool key Home Down
sleep 1
# Select every directory entry and download them into a scratch folder.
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
sleep 2.5
shot docs/folder-download.png "$main"
sleep 8
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
