#!/usr/bin/env bash
# The tree built and tested against JUCE 8, from the source package of Debian's next release.
#   scripts/juce8.sh framework   JUCE 8 built and installed into the stage's folder (once)
#   scripts/juce8.sh test        the same, then the whole tree with its tests, run under Xvfb
# scripts/velmaro.sh installs the Debian packages first. VELMARO_JUCE8_BUILD_DIR moves the
# stage's folder (default: build-juce8/).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMARO_JUCE8_BUILD_DIR:-$here/build-juce8}"
jobs="${VELMARO_JOBS:-$(nproc)}"
prefix="$build/juce"
suite=trixie

launcher=()
command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The source entries are the machine's own entries for its release's main suite, turned into
# deb-src for the suite above; the release's security and update suites are left out.
source "$here/scripts/debian-sources.sh"
apt_dir="$build/apt"
private_apt_options

write_source_entries() {
    local release
    release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    private_apt_reset
    local lists=() sources=() f
    [ -f /etc/apt/sources.list ] && lists+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list; do [ -e "$f" ] && lists+=("$f"); done
    for f in /etc/apt/sources.list.d/*.sources; do [ -e "$f" ] && sources+=("$f"); done

    [ ${#lists[@]} -gt 0 ] && sed -n "s/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+$release[[:space:]].*/deb-src \1\2 $suite main/p" \
        "${lists[@]}" | sort -u > "$apt_dir/sources.list"
    # deb822 stanzas (blank-line separated) that list the release's main suite.
    for f in "${sources[@]}"; do
        awk -v release="$release" -v suite="$suite" '
            BEGIN { RS = ""; ORS = "\n\n" }
            {
                keep = 0; out = ""
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^Types:/) line = "Types: deb-src"
                    else if (line ~ /^Suites:/) {
                        m = split(substr(line, 8), names, /[[:space:]]+/)
                        for (j = 1; j <= m; j++) if (names[j] == release) keep = 1
                        line = "Suites: " suite
                    }
                    else if (line ~ /^Components:/) line = "Components: main"
                    out = out line "\n"
                }
                if (keep) print out
            }' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    return 0
}

# The newest JUCE 8 the suite lists whose files can all be fetched; prints its folder.
fetch_juce_source() {
    fetch_newest_source juce "$build/src" '^([0-9]+:)?8\.'
}

build_framework() {
    local stamp="$prefix/built"
    [ -f "$stamp" ] && return 0

    local start=$SECONDS
    echo "Building JUCE 8 from Debian's $suite sources into $prefix"
    rm -rf "$prefix" "$build/src"
    mkdir -p "$build/src"
    { write_source_entries && private_apt_update; } > "$build/apt-update.log" 2>&1 || { cat "$build/apt-update.log"; return 1; }

    local src work="$build/src/juce-build"
    src=$(fetch_juce_source)
    echo "JUCE source: $(basename "$src")"
    cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib "${launcher[@]}" > "$work.configure.log" 2>&1 \
        && cmake --build "$work" -j"$jobs" > "$work.build.log" 2>&1 \
        && cmake --install "$work" > "$work.install.log" 2>&1 \
        || { tail -40 "$work".*.log; return 1; }

    # Debian's patches name the system's module folder, where Debian 12 keeps JUCE 7's modules:
    # this copy uses the modules installed beside it, as Debian's rules repoint paths after
    # installing.
    local config modules
    config=$(find "$prefix/lib/cmake" -name JUCEConfig.cmake | head -1)
    modules=$(find "$prefix/include" -maxdepth 2 -type d -name modules | head -1)
    [ -n "$config" ] && [ -d "$modules/juce_core" ] || { echo "JUCE 8 installed no CMake config or modules" >&2; return 1; }
    sed -i "s|/usr/share/juce/modules|$modules|g" "$config"
    ! grep -q /usr/share/juce "$config" || { echo "$config still names the system's modules" >&2; return 1; }

    rm -rf "$build/src" "$apt_dir"
    touch "$stamp"
    echo "=== JUCE 8 built in $((SECONDS - start)) s"
}

test_stage() {
    local start=$SECONDS tree="$build/tree"
    build_framework
    cmake -S "$here" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
        "${launcher[@]}" > "$build/configure.log" 2>&1 \
        || { cat "$build/configure.log"; return 1; }
    grep -q "^JUCE_DIR:PATH=$prefix/" "$tree/CMakeCache.txt" || { echo "the tree did not find JUCE 8 in $prefix" >&2; return 1; }
    cmake --build "$tree" -j"$jobs" > "$build/build.log" 2>&1 \
        || { grep -E "error|Error" "$build/build.log" | head -40; return 1; }
    local status=0
    if grep -q "warning:" "$build/build.log"; then
        grep "warning:" "$build/build.log"
        echo "warnings in the JUCE 8 build" >&2
        status=1
    fi
    echo "=== Tree built against JUCE 8: $((SECONDS - start)) s"
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$tree" -j"$jobs" --output-on-failure || status=1
    echo "=== JUCE 8 stage: $((SECONDS - start)) s"
    return $status
}

case "${1:-}" in
    framework)
        mkdir -p "$build"
        build_framework
        ;;
    test)
        mkdir -p "$build"
        if test_stage; then
            echo "JUCE 8 stage passed"
        else
            echo "JUCE 8 stage FAILED"
            exit 1
        fi
        ;;
    *)
        echo "usage: $0 framework|test" >&2
        exit 2
        ;;
esac
