# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers (the posix thread model,
# which std::thread needs). VELMARO_WINDOWS_PREFIX is the folder holding the third-party
# libraries built for Windows by scripts/windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMARO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${VELMARO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE is sources and a native juceaide: the host's package serves the cross-build too.
if(NOT JUCE_DIR)
    file(GLOB juce_host_configs /usr/lib/*-linux-gnu/cmake/JUCE-*/JUCEConfig.cmake)
    if(juce_host_configs)
        list(GET juce_host_configs 0 juce_host_config)
        get_filename_component(juce_host_dir "${juce_host_config}" DIRECTORY)
        set(JUCE_DIR "${juce_host_dir}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

# pkg-config answers for the Windows libraries only.
if(VELMARO_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${VELMARO_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${mingw_triplet}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# No runtime DLL beside the binaries: libstdc++, libgcc and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# ctest starts the test programs through Wine's 64-bit loader.
find_program(VELMARO_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELMARO_WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMARO_WINE_LOADER})
endif()
