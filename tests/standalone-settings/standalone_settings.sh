#!/bin/sh
# The standalone program keeps the processor state in its settings file: it saves it under
# "filterState" when it quits, and a state written there before a start is the one it runs with
# and saves again. A damaged "filterState" does not stop it starting. The interface-language
# file is shared with the plug-in and is left as it was. Everything happens in a temporary HOME,
# so the user's own settings are never seen. Exit status 77 means a tool is missing.
#
# Usage: standalone_settings.sh path/to/Velmaro

set -u

app=${1:?usage: standalone_settings.sh path/to/Velmaro}
here=$(cd "$(dirname "$0")" && pwd)
skipped=77

for tool in xvfb-run xwininfo python3; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "skipped: $tool is not installed (Debian packages xvfb, x11-utils, python3)"
        exit $skipped
    fi
done

if [ "${2:-}" != "--on-display" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/home" "$work/config"
    HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" sh "$0" "$app" --on-display "$work"
    exit $?
fi

work=$3
settings="$HOME/.config/Velmaro.settings"
language="$HOME/.config/DorvaniZelk/settings.json"
edit() { python3 "$here/settings_file.py" "$@"; }
python3 "$here/close_window.py" --intern || { echo "FAIL: cannot reach the virtual display"; exit 1; }

fail()
{
    echo "FAIL: $*"
    [ -s "$work/program.log" ] && { echo "--- program output:"; cat "$work/program.log"; }
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2> /dev/null
    exit 1
}

# Starts the program, waits for its window, and closes the window as a window manager's close
# button would. Only that path saves the state: the framework quits cleanly on SIGINT but then
# saves only the window position, and SIGTERM ends the program without saving anything.
run_once()
{
    "$app" > "$work/program.log" 2>&1 &
    pid=$!
    window=
    tries=0
    while [ -z "$window" ]; do
        kill -0 "$pid" 2> /dev/null || fail "$1: the program ended before opening a window"
        [ $tries -ge 150 ] && fail "$1: no window titled \"Velmaro\" after 30 s"
        window=$(xwininfo -root -tree 2> /dev/null | awk '$2 == "\"Velmaro\":" { print $1; exit }')
        tries=$((tries + 1))
        sleep 0.2
    done
    sleep 1

    python3 "$here/close_window.py" "$window" || fail "$1: could not ask the window to close"
    tries=0
    while kill -0 "$pid" 2> /dev/null; do
        [ $tries -ge 100 ] && fail "$1: the program did not quit within 20 s"
        tries=$((tries + 1))
        sleep 0.2
    done
    wait "$pid"
    status=$?
    pid=
    [ $status -eq 0 ] || fail "$1: the program quit with status $status"
    [ -f "$settings" ] || fail "$1: no settings file at $settings"
}

# 1. A first start saves the default state.
run_once "first start"
edit get "$settings" amount s3 lowlat > "$work/first.txt" || fail "first start: unreadable filterState"
echo "first start saved: $(cat "$work/first.txt")"

# 2. A state written before the start is loaded, and saved again at the end.
edit set "$settings" amount=37.0 s3=1.0 lowlat=1.0 || fail "could not write the settings file"
mkdir -p "$(dirname "$language")"
printf '{\r\n  "lang": "en"\r\n}' > "$language"
cp "$language" "$work/language-before"

run_once "second start"
saved=$(edit get "$settings" amount s3 lowlat) || fail "second start: unreadable filterState"
echo "second start saved: $saved"
[ "$saved" = "amount=37.0 s3=1.0 lowlat=1.0" ] || fail "the state written before the start was not kept: $saved"
cmp -s "$language" "$work/language-before" || fail "the interface-language file changed without a choice being made"

# 3. A damaged state does not stop the program; it starts with its defaults.
edit raw "$settings" "12345.garbage" || fail "could not write the settings file"
run_once "start with a damaged state"
saved=$(edit get "$settings" amount s3 lowlat) || fail "after a damaged state: unreadable filterState"
[ "$saved" = "$(cat "$work/first.txt")" ] || fail "after a damaged state the program saved $saved, not its defaults"

echo "PASS: the standalone program keeps its state across restarts in $settings"
