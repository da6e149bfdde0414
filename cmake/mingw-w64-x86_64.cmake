# Cross-builds the Windows x86-64 modules (.mexw64) on Linux with MinGW-w64,
# and runs the tests under Wine:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build/windows && ctest --test-dir build/windows
#
# Debian: g++-mingw-w64-x86-64 (compiler, binutils); for the tests wine64 and
# googletest (its sources, built here for Windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FIELDSWEEP_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32
# model's C++ library lacks. The modules link its threading library
# statically, with the rest of the C++ runtime.
find_program(CMAKE_CXX_COMPILER NAMES ${FIELDSWEEP_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${FIELDSWEEP_MINGW_PREFIX}-gcc-posix REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${FIELDSWEEP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine, without its debugging chatter, in a prefix of the
# build's own that the tests set up (tests/windows); its server is the one
# beside the loader.
find_program(FIELDSWEEP_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(FIELDSWEEP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${FIELDSWEEP_WINE64})
  get_filename_component(wine_directory ${FIELDSWEEP_WINE64} DIRECTORY)
  find_program(FIELDSWEEP_WINESERVER NAMES wineserver HINTS ${wine_directory} REQUIRED)
endif()
