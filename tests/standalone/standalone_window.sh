#!/bin/sh
# Starts the standalone program on a virtual display, checks that it opens one window titled
# "Velmaro" with the editor painted inside, and that it quits cleanly when asked to.
# The program runs with HOME and XDG_CONFIG_HOME in a temporary folder, so it never sees the
# user's own settings. Exit status 77 means a tool is missing (the test is skipped).
#
# Usage: standalone_window.sh path/to/Velmaro

set -u

app=${1:?usage: standalone_window.sh path/to/Velmaro}
skipped=77

for tool in xvfb-run xwininfo xwd python3; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "skipped: $tool is not installed (Debian packages xvfb, x11-utils, x11-apps, python3)"
        exit $skipped
    fi
done

if [ "${2:-}" != "--on-display" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/home" "$work/config"
    HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$app" --on-display "$work"
    exit $?
fi

work=$3
fail()
{
    echo "FAIL: $*"
    [ -s "$work/program.log" ] && { echo "--- program output:"; cat "$work/program.log"; }
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2> /dev/null
    exit 1
}

"$app" > "$work/program.log" 2>&1 &
pid=$!

window=
tries=0
while [ -z "$window" ]; do
    kill -0 "$pid" 2> /dev/null || fail "the program ended before opening a window"
    [ $tries -ge 150 ] && fail "no window titled \"Velmaro\" after 30 s"
    window=$(xwininfo -root -tree 2> /dev/null | awk '$2 == "\"Velmaro\":" { print $1; exit }')
    tries=$((tries + 1))
    sleep 0.2
done

# Give the editor a few of its 30 Hz repaints.
sleep 1.5

xwininfo -id "$window" > "$work/window.txt" || fail "window $window vanished"
width=$(awk '/Width:/ { print $2 }' "$work/window.txt")
height=$(awk '/Height:/ { print $2 }' "$work/window.txt")
echo "window $window \"Velmaro\": ${width} x ${height}"
[ "$width" -ge 760 ] && [ "$height" -ge 506 ] || fail "window of ${width} x ${height} cannot hold the 760 x 506 editor"

xwd -id "$window" -silent > "$work/window.xwd" || fail "could not capture the window"

# The editor is inside when its background and the meter's frame fill large areas of the window.
python3 "$(dirname "$0")/window_image.py" check "$work/window.xwd" || fail "the window does not show the editor"

kill -INT "$pid"
tries=0
while kill -0 "$pid" 2> /dev/null; do
    [ $tries -ge 100 ] && fail "the program did not quit within 20 s of being asked"
    tries=$((tries + 1))
    sleep 0.2
done

wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || fail "the program quit with status $status"

# A clean shutdown saves the program's settings, here in the temporary home.
[ -f "$HOME/.config/Velmaro.settings" ] || fail "no settings saved in the temporary home ($HOME)"

echo "PASS: the window opened with the editor inside and the program quit cleanly"
