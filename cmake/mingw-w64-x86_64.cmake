# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix variants
# give std::thread, std::mutex and std::condition_variable (winpthreads underneath); the
# unsuffixed names default to the win32 thread model, which lacks them in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLET_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLET_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLET_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLET_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUILLET_MINGW_TRIPLET}-gcc-ar-posix)
set(CMAKE_RANLIB ${QUILLET_MINGW_TRIPLET}-gcc-ranlib-posix)

# Libraries and headers come from the MinGW sysroot and from prefixes the caller lists in
# QUILLET_WINDOWS_PREFIXES (the cross-built dependency cache); never from the build host.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLET_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLET_MINGW_TRIPLET} ${QUILLET_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the GCC runtime, the C++ library and winpthreads linked in, so
# nothing beyond Windows' own DLLs has to be shipped beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Cross-built tests (and GoogleTest's test discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
