#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, and its checks under Wine.
#   scripts/windows.sh build    third-party libraries (once), then the VST3, the standalone program
#                               and the engine benchmark
#   scripts/windows.sh test     the same with the test programs, run under Wine
# scripts/velmaro.sh installs the Debian packages first. VELMARO_WINDOWS_BUILD_DIR moves the
# build folder (default: build-windows/); the screenshot of the standalone window goes to the
# artefacts folder of the Linux build (VELMARO_BUILD_DIR, default: build/).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMARO_WINDOWS_BUILD_DIR:-$here/build-windows}"
artefacts="${VELMARO_BUILD_DIR:-$here/build}/artefacts"
jobs="${VELMARO_JOBS:-$(nproc)}"
prefix="$build/third-party"
host=x86_64-w64-mingw32
toolchain="$here/scripts/mingw-w64-x86_64.cmake"

launcher=()
command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# ---------------------------------------------------------------------------------------------
# Third-party libraries Debian ships for Linux only (FriBidi, libpng, libjpeg-turbo, expat, Google
# Benchmark), built as static libraries from Debian's own source packages; GoogleTest from the
# sources that libgtest-dev installs. zlib comes from libz-mingw-w64-dev.

# The source entries are the machine's own binary entries, read at run time, turned into deb-src.
source "$here/scripts/debian-sources.sh"
apt_dir="$prefix/apt"
private_apt_options

write_source_entries() {
    private_apt_reset
    [ -f /etc/apt/sources.list ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    return 0
}

fetch_source() {
    fetch_newest_source "$1" "$prefix/src"
}

build_fribidi() {
    local src="$1"
    (cd "$src" && ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
                      CC=$host-gcc-posix > configure.log 2>&1 \
        && make -j"$jobs" -C lib install > make.log 2>&1 && make install-pkgconfigDATA >> make.log 2>&1) \
        || { tail -30 "$src"/*.log; return 1; }
}

build_with_cmake() {
    local src="$1" work="$prefix/src/$(basename "$1")-build"; shift
    cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" > "$work.configure.log" 2>&1 \
        && cmake --build "$work" -j"$jobs" --target install > "$work.build.log" 2>&1 \
        || { tail -30 "$work".*.log; return 1; }
}

# Google Benchmark, for VelmaroBench.exe. Debian's CMakeLists asks git for the version unless it
# is given one: the source folder's.
build_benchmark() {
    local src
    src=$(fetch_source benchmark)
    build_with_cmake "$src" -DGIT_VERSION="${src##*/benchmark-}" -DBUILD_SHARED_LIBS=OFF \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_LTO=OFF
}

# The stamp names the libraries the prefix holds, so a prefix built before one was added is rebuilt.
third_party_libraries="FriBidi, libpng, libjpeg-turbo, expat, GoogleTest and Google Benchmark"

build_third_party() {
    local stamp="$prefix/built"
    [ "$(cat "$stamp" 2> /dev/null)" = "$third_party_libraries" ] && return 0

    echo "Building $third_party_libraries for Windows from Debian's sources into $prefix"
    rm -rf "$prefix"
    mkdir -p "$prefix/src"
    { write_source_entries && private_apt_update; } > "$prefix/apt-update.log" 2>&1 || { cat "$prefix/apt-update.log"; return 1; }

    local src
    src=$(fetch_source fribidi)
    build_fribidi "$src"

    src=$(fetch_source libpng1.6)
    build_with_cmake "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

    # No SIMD: that needs nasm, and the program decodes no JPEG images on the audio path.
    src=$(fetch_source libjpeg-turbo)
    build_with_cmake "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    # JUCE compiles its JPEG loader with JPEG_INTERNALS, which reads jpegint.h, inside a namespace
    # of its own, where the Windows headers' boolean does not count: declare it there too.
    cp "$src/jpegint.h" "$prefix/include/"
    sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
        "$prefix/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" || { echo "jconfig.h: no boolean fix" >&2; return 1; }

    # The saved-state reader refuses every document type declaration, so expat needs no DTD
    # support (with it, Debian's patches do not build under upstream's CMake files).
    src=$(fetch_source expat)
    build_with_cmake "$src/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_DTD=OFF

    build_with_cmake /usr/src/googletest -DBUILD_GMOCK=OFF
    build_benchmark

    rm -rf "$prefix/src" "$apt_dir"
    echo "$third_party_libraries" > "$stamp"
}

# ---------------------------------------------------------------------------------------------

configure() {
    cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMARO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_BENCH=ON "${launcher[@]}" "$@"
}

# ---------------------------------------------------------------------------------------------
# Checks of the binaries as they ship: the VST3 module, the standalone program, the benchmark.

vst3_module="$build/Velmaro_artefacts/Release/VST3/Velmaro.vst3/Contents/x86_64-win/Velmaro.vst3"
standalone="$build/Velmaro_artefacts/Release/Standalone/Velmaro.exe"
bench="$build/bench/VelmaroBench.exe"

# GCC keeps no 32-byte stack alignment on Win64: an aligned 32-byte move to or from memory can
# fault on a spill slot. Prints each such instruction, under its function where the binary names
# it (the benchmark keeps its symbols and holds the same engine).
aligned_ymm_moves() {
    $host-objdump -d --no-show-raw-insn "$1" | awk '
        /^[0-9a-f]+ <.*>:$/ { function_name = $2 }
        {
            instruction = $0
            sub (/#.*/, "", instruction)
            if (instruction ~ /\tvmov(aps|apd|dqa|dqa32|dqa64)[ \t]/ && instruction ~ /%ymm/ && instruction ~ /\(/)
                print "    " function_name " " $0
        }'
}

debug_sections() {
    $host-objdump -h "$1" | awk '$2 ~ /^\.debug/ { print "    " $2 }'
}

# The strings of a binary's version resource: each key of its string table with its value.
version_strings() {
    strings -el "$1" | grep -A1 -x -E 'CompanyName|FileDescription|FileVersion|ProductName|ProductVersion'
}

# Prints the faults found and fails: an aligned 32-byte memory move in any binary, a debug
# section in the VST3 module or the standalone program, a VST3 module without the standalone
# program's version resource or without the project's version.
check_binaries() {
    local binary found version faults=0
    for binary in "$vst3_module" "$standalone" "$bench"; do
        found=$(aligned_ymm_moves "$binary")
        [ -z "$found" ] || { echo "$binary: aligned 32-byte moves to or from memory:"; echo "$found"; faults=1; }
    done
    for binary in "$vst3_module" "$standalone"; do
        found=$(debug_sections "$binary")
        [ -z "$found" ] || { echo "$binary: debug sections:"; echo "$found"; faults=1; }
    done

    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    if ! version_strings "$vst3_module" | grep -q -x "$version"; then
        echo "$vst3_module: no version resource with version $version"
        faults=1
    elif [ "$(version_strings "$vst3_module")" != "$(version_strings "$standalone")" ]; then
        echo "the version resources of the VST3 module and the standalone program differ:"
        diff <(version_strings "$vst3_module") <(version_strings "$standalone") || true
        faults=1
    fi
    [ $faults -eq 0 ] && echo "=== Windows binaries: no aligned 32-byte memory move, no debug sections, version $version in the VST3 module"
    return $faults
}

# The test programs run under Wine are those that tell something there: the unit tests, the
# VST3 host tests, the robustness tests (threads, a long render and saved states, with
# Windows' threads and runtime library) and the fuzz targets replaying their seeds. The
# real-time tests replace glibc's allocation functions and pthread_mutex_lock, which a Windows
# program cannot do that way; the Windows build leaves them out.

failed=()

# Starts a check in the background, its output in a log of its own.
checks=()
start_check() {
    local name="$1"; shift
    (set +e; "$@" > "$logs/$name.log" 2>&1; echo $? > "$logs/$name.status") &
    checks+=("$name")
}

# Waits for every started check, printing each verdict (and the log of a failure).
finish_checks() {
    wait
    local name
    for name in "${checks[@]}"; do
        if [ "$(cat "$logs/$name.status")" = 0 ]; then
            echo "=== Wine: $name passed"
        else
            echo "=== Wine: $name FAILED"
            tail -60 "$logs/$name.log"
            failed+=("$name")
        fi
    done
    checks=()
}

# A fresh prefix for every run. Everything under Wine runs on one X display: a prefix's Wine
# processes share one server, which keeps the display of the first.
wine_prefix() {
    export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    rm -rf "$WINEPREFIX"
    wineboot -i
}

wine_checks() {
    local start=$SECONDS
    start_check "unit tests" wine "$build/tests/VelmaroTests.exe" --gtest_brief=1
    start_check "VST3 host tests" wine "$build/tests/host/VelmaroHostTests_artefacts/Release/VelmaroHostTests.exe" --gtest_brief=1
    start_check "robustness tests" wine "$build/tests/robustness/VelmaroRobustnessTests.exe" --gtest_brief=1
    start_check "saved-state seeds" wine "$build/tests/fuzz/VelmaroFuzzState.exe" -runs=0 "$here/tests/fuzz/corpus/state"
    start_check "processBlock seeds" wine "$build/tests/fuzz/VelmaroFuzzProcess.exe" -runs=0 "$here/tests/fuzz/corpus/process"
    start_check "standalone window" sh "$here/tests/standalone/standalone_window_wine.sh" "$standalone" "$artefacts/standalone-windows.png"
    start_check "engine benchmark" wine "$bench" --benchmark_filter='^engineBenchmark/sungVibrato/rate:44100/low:0$' \
        --benchmark_min_time=0.05
    finish_checks
    echo "=== Wine: the engine runs on $(sed -n 's/^instruction set: //p' "$logs/engine benchmark.log")"
    echo "=== Wine checks: $((SECONDS - start)) s"
}

# The build and the fresh prefix at once, then the checks.
test_stage() {
    local start=$SECONDS
    logs="$build/wine-logs"
    rm -rf "$logs"
    mkdir -p "$logs"
    start_check "fresh prefix" wine_prefix

    build_third_party
    configure -DVELMARO_BUILD_TESTS=ON > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; return 1; }
    cmake --build "$build" -j"$jobs" > "$build/build.log" 2>&1 \
        || { grep -E "error|Error" "$build/build.log" | head -40; return 1; }
    if grep -q "warning:" "$build/build.log"; then
        grep "warning:" "$build/build.log"
        failed+=("warnings in the Windows build")
    fi
    echo "=== Windows build with its test programs: $((SECONDS - start)) s"
    check_binaries || failed+=("Windows binaries")

    finish_checks
    [ ${#failed[@]} -eq 0 ] || return 1
    export WINEPREFIX="$build/wine" WINEDEBUG=-all
    wine_checks
    wineserver -k || true
    [ ${#failed[@]} -eq 0 ]
}

case "${1:-}" in
    build)
        build_third_party
        configure -DVELMARO_BUILD_TESTS=OFF
        cmake --build "$build" -j"$jobs"
        check_binaries
        echo "Windows binaries:"
        echo "  $build/Velmaro_artefacts/Release/VST3/Velmaro.vst3"
        echo "  $standalone"
        echo "  $bench"
        ;;
    test)
        start=$SECONDS
        mkdir -p "$build"
        if xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" test-on-display; then
            echo "Windows stage passed in $((SECONDS - start)) s"
        else
            echo "Windows stage FAILED after $((SECONDS - start)) s"
            exit 1
        fi
        ;;
    test-on-display)   # the test command, on the display it made
        test_stage
        ;;
    *)
        echo "usage: $0 build|test" >&2
        exit 2
        ;;
esac
