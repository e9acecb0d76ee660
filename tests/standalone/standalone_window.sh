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
python3 - "$work/window.xwd" << 'EOF' || fail "the window does not show the editor"
import struct, sys

data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
header_size, bits_per_pixel, bytes_per_line = header[0], header[11], header[12]
width, height, byte_order, ncolours = header[4], header[5], header[7], header[19]
masks = header[14:17]

if bits_per_pixel != 32:
    sys.exit("unexpected %d bits per pixel" % bits_per_pixel)

pixels = data[header_size + 12 * ncolours:]
order = "<" if byte_order == 0 else ">"

def shift(mask):
    return (mask & -mask).bit_length() - 1

counts = {}
for y in range(height):
    row = pixels[y * bytes_per_line : y * bytes_per_line + 4 * width]
    for (value,) in struct.iter_unpack(order + "I", row):
        rgb = tuple((value & m) >> shift(m) for m in masks)
        counts[rgb] = counts.get(rgb, 0) + 1

background = counts.get((0x08, 0x09, 0x0b), 0)
meter = counts.get((0x08, 0x0a, 0x0e), 0)
print("background pixels: %d, meter pixels: %d" % (background, meter))

# The meter frame alone is 736 x 176 pixels, most of it plain fill.
if meter < 100000 or background < 10000:
    sys.exit(1)
EOF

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
