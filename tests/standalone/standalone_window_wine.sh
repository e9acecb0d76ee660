#!/bin/sh
# The Windows standalone program under Wine: it opens one window titled "Velmaro" with the
# editor painted inside, its first frame is kept as a PNG, and it quits cleanly when the window
# is asked to close, saving its settings in the profile's application-data folder.
# Wine 8 draws a JUCE 7 window once and never again (JUCE paces its repaints on a DXGI call that
# Wine leaves a stub), so only the first frame can be checked here.
# Runs on the current X display (started with -noreset) in the current WINEPREFIX.
#
# Usage: standalone_window_wine.sh path/to/Velmaro.exe path/to/first-frame.png

set -u

app=${1:?usage: standalone_window_wine.sh path/to/Velmaro.exe path/to/first-frame.png}
picture=${2:?usage: standalone_window_wine.sh path/to/Velmaro.exe path/to/first-frame.png}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail()
{
    echo "FAIL: $*"
    [ -s "$work/program.log" ] && { echo "--- program output:"; cat "$work/program.log"; }
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2> /dev/null
    exit 1
}

python3 "$here/../standalone-settings/close_window.py" --intern || fail "cannot reach the display"

wine "$app" > "$work/program.log" 2>&1 &
pid=$!

# Wine first makes a 1 x 1 window of that title and then the real one: wait for a window that
# can hold the 760 x 506 editor.
window=
tries=0
while [ -z "$window" ]; do
    kill -0 "$pid" 2> /dev/null || fail "the program ended before opening a window"
    [ $tries -ge 300 ] && fail "no window titled \"Velmaro\" of 760 x 506 or more after 60 s"
    window=$(xwininfo -root -tree 2> /dev/null | awk '$2 == "\"Velmaro\":" {
        for (i = 3; i <= NF; ++i)
            if (split($i, size, /[x+]/) >= 2 && size[1] >= 760 && size[2] >= 506) { print $1; exit }
    }')
    tries=$((tries + 1))
    sleep 0.2
done

# The first frame is drawn once the window is mapped.
sleep 3

xwininfo -id "$window" > "$work/window.txt" || fail "window $window vanished"
width=$(awk '/Width:/ { print $2 }' "$work/window.txt")
height=$(awk '/Height:/ { print $2 }' "$work/window.txt")
echo "window $window \"Velmaro\": ${width} x ${height}"

xwd -silent -id "$window" > "$work/window.xwd" || fail "could not capture the window"
mkdir -p "$(dirname "$picture")"
python3 "$here/window_image.py" png "$work/window.xwd" "$picture" || fail "could not write $picture"
echo "first frame: $picture"
python3 "$here/window_image.py" check "$work/window.xwd" || fail "the first frame does not show the editor"

python3 "$here/../standalone-settings/close_window.py" "$window" || fail "could not ask the window to close"
tries=0
while kill -0 "$pid" 2> /dev/null; do
    [ $tries -ge 150 ] && fail "the program did not quit within 30 s of being asked"
    tries=$((tries + 1))
    sleep 0.2
done
wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || fail "the program quit with status $status"

settings=$(find "$WINEPREFIX/drive_c/users" -path "*/AppData/Roaming/Velmaro/Velmaro.settings" | head -1)
[ -n "$settings" ] || fail "no Velmaro\\Velmaro.settings in the profile's application-data folder"

echo "PASS: the window opened with the editor in its first frame and the program quit cleanly"
