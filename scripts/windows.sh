#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, and its checks under Wine.
#   scripts/windows.sh build    third-party libraries (once), then the VST3 and the standalone program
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
# Third-party libraries Debian ships for Linux only (FriBidi, libpng, libjpeg-turbo, expat), built as
# static libraries from Debian's own source packages; GoogleTest from the sources that
# libgtest-dev installs. zlib comes from libz-mingw-w64-dev.

# apt-get with its own source list and state, so the machine's apt setup is never changed. The
# source entries are the machine's own binary entries, read at run time, turned into deb-src.
apt_dir="$prefix/apt"
private_apt=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State="$apt_dir/state" -o Dir::State::status=/var/lib/dpkg/status
             -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")

private_apt_update() {
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
    else
        : > "$apt_dir/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    apt-get -q "${private_apt[@]}" update
}

# Unpacks the newest version of the source package whose files can all be fetched (a mirror
# may list a version before it holds its files); prints the folder.
fetch_source() {
    local package="$1" version
    for version in $(apt-cache "${private_apt[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
        if (cd "$prefix/src" && apt-get -q "${private_apt[@]}" source "$package=$version" > "$package.log" 2>&1); then
            find "$prefix/src" -maxdepth 1 -type d -name "$package-*" | head -1
            return 0
        fi
        rm -rf "$prefix/src/$package"-*/
    done
    cat "$prefix/src/$package.log" >&2
    echo "no source of $package could be fetched" >&2
    return 1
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

build_third_party() {
    # The stamp's name changes with the list of libraries, so that an older prefix is rebuilt.
    local stamp="$prefix/built-with-expat"
    [ -f "$stamp" ] && return 0

    echo "Building FriBidi, libpng, libjpeg-turbo, expat and GoogleTest for Windows from Debian's sources into $prefix"
    rm -rf "$prefix"
    mkdir -p "$prefix/src"
    private_apt_update > "$prefix/apt-update.log" 2>&1 || { cat "$prefix/apt-update.log"; return 1; }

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

    rm -rf "$prefix/src" "$apt_dir"
    touch "$stamp"
}

# ---------------------------------------------------------------------------------------------

configure() {
    cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMARO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DVELMARO_BUILD_BENCH=OFF "${launcher[@]}" "$@"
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
    local exe="$build/Velmaro_artefacts/Release/Standalone/Velmaro.exe" start=$SECONDS
    start_check "unit tests" wine "$build/tests/VelmaroTests.exe" --gtest_brief=1
    start_check "VST3 host tests" wine "$build/tests/host/VelmaroHostTests_artefacts/Release/VelmaroHostTests.exe" --gtest_brief=1
    start_check "robustness tests" wine "$build/tests/robustness/VelmaroRobustnessTests.exe" --gtest_brief=1
    start_check "saved-state seeds" wine "$build/tests/fuzz/VelmaroFuzzState.exe" -runs=0 "$here/tests/fuzz/corpus/state"
    start_check "processBlock seeds" wine "$build/tests/fuzz/VelmaroFuzzProcess.exe" -runs=0 "$here/tests/fuzz/corpus/process"
    start_check "standalone window" sh "$here/tests/standalone/standalone_window_wine.sh" "$exe" "$artefacts/standalone-windows.png"
    finish_checks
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
        echo "Windows binaries:"
        echo "  $build/Velmaro_artefacts/Release/VST3/Velmaro.vst3"
        echo "  $build/Velmaro_artefacts/Release/Standalone/Velmaro.exe"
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
