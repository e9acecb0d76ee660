#!/usr/bin/env bash
# Velmaro from a fresh Debian 12 machine: installs what is missing, builds, and runs.
#   scripts/velmaro.sh run     build and start the standalone program
#   scripts/velmaro.sh test    build and run the whole test suite, the engine tests on its plain
#                              loops alone, then the sanitizer and fuzz stages, and beside them
#                              the Windows build's checks under Wine and the JUCE 8 stage
#   scripts/velmaro.sh juce8   build JUCE 8 from Debian's next release (once), then the tree
#                              against it with its tests, run under Xvfb
#   scripts/velmaro.sh bench   build and run the engine benchmark
#   scripts/velmaro.sh windows build the Windows x86-64 VST3, standalone program and engine
#                              benchmark (MinGW-w64)
#   scripts/velmaro.sh format [--check]   format the C++ sources, or list those that are not
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMARO_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

packages=(
    build-essential cmake pkg-config git
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libfribidi-dev libexpat1-dev fonts-dejavu-core
    libgtest-dev libbenchmark-dev valgrind clang-14 libclang-rt-14-dev llvm-14 clang-format-14 python3
    xvfb xauth x11-utils x11-apps
)

# The Windows cross-build and its checks under Wine; dpkg-dev unpacks Debian's source packages
# (GoogleTest's sources come with libgtest-dev).
windows_packages=(
    g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev dpkg-dev wine wine64
)

# JUCE 8 from its Debian source package, which dpkg-dev unpacks with Debian's patches. Its
# CMake (3.22 or later) and its modules (FreeType, fontconfig, ALSA) need nothing else beyond
# the packages above.
juce8_packages=(
    dpkg-dev
)

install_missing() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    local dir="$1"; shift
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir" -j"$jobs"
}

# The engine and tracker tests in a build of the engine's plain loops alone, the form that a
# compiler without GNU vector extensions builds; only the unit test program is built there.
plain_engine_tests() {
    local dir="$build/plain" launcher=()
    command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMARO_PLAIN_ENGINE=ON -DVELMARO_BUILD_BENCH=OFF "${launcher[@]}" > /dev/null
    cmake --build "$dir" -j"$jobs" --target VelmaroTests
    "$dir/tests/VelmaroTests" --gtest_filter='Engine.*:PitchTracker*:Splicing*:Correction.*'
}

with_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

case "${1:-}" in
    run)
        install_missing
        configure_and_build "$build" -DVELMARO_BUILD_TESTS=OFF -DVELMARO_BUILD_BENCH=OFF
        with_display "$build/Velmaro_artefacts/Release/Standalone/Velmaro"
        ;;
    test)
        install_missing "${windows_packages[@]}" "${juce8_packages[@]}"
        # An unformatted source fails the run, after every stage has had its say.
        format_status=0
        bash "$here/scripts/format.sh" --check || format_status=1

        # The Windows and JUCE 8 stages run beside the Linux stages at a lower priority, filling
        # the cores they leave idle; their reports follow.
        mkdir -p "$build"
        windows_log="$build/windows-stage.log"
        nice -n 10 bash "$here/scripts/windows.sh" test > "$windows_log" 2>&1 &
        windows_stage=$!
        juce8_log="$build/juce8-stage.log"
        nice -n 10 bash "$here/scripts/juce8.sh" test > "$juce8_log" 2>&1 &
        juce8_stage=$!

        linux_status=0
        # Tests and benchmark named, since run and bench leave them off in the same build folder.
        { configure_and_build "$build" -DVELMARO_BUILD_TESTS=ON -DVELMARO_BUILD_BENCH=ON \
              && with_display ctest --test-dir "$build" -j"$jobs" --output-on-failure \
              && plain_engine_tests \
              && bash "$here/scripts/robustness.sh"; } || linux_status=1

        windows_status=0
        wait "$windows_stage" || windows_status=1
        echo "=== Windows stage (log: $windows_log)"
        cat "$windows_log"
        juce8_status=0
        wait "$juce8_stage" || juce8_status=1
        echo "=== JUCE 8 stage (log: $juce8_log)"
        cat "$juce8_log"
        [ $format_status -eq 0 ] && [ $linux_status -eq 0 ] && [ $windows_status -eq 0 ] && [ $juce8_status -eq 0 ]
        ;;
    juce8)
        install_missing "${juce8_packages[@]}"
        bash "$here/scripts/juce8.sh" test
        ;;
    bench)
        install_missing
        configure_and_build "$build" -DVELMARO_BUILD_TESTS=OFF -DVELMARO_BUILD_BENCH=ON
        "$build/bench/VelmaroBench"
        ;;
    windows)
        install_missing "${windows_packages[@]}"
        bash "$here/scripts/windows.sh" build
        ;;
    format)
        install_missing
        bash "$here/scripts/format.sh" "${@:2}"
        ;;
    *)
        echo "usage: $0 run|test|bench|windows|juce8|format" >&2
        exit 2
        ;;
esac
