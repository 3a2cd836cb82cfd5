# Cross-builds the Windows program (x86-64) on Debian with MinGW-w64's posix-threads compilers,
# whose C++ runtime has std::thread and std::mutex.
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BC_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BC_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BC_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads linked in, so the one .exe runs with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the cross-built programs through Wine, in a prefix of their own (tests/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-run)
