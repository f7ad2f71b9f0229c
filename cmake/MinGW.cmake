# What both MinGW-w64 toolchain files share (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake): the
# -posix thread model compilers of Debian's g++-mingw-w64 (std::thread and std::mutex need it),
# libraries and packages looked up only in the MinGW tree, and tests run through Wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KALO_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${KALO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KALO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KALO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime (libstdc++, libgcc, winpthread) linked into each file, so kalo.dll and the
# programs need no MinGW DLLs beside them. Not so on 32-bit Windows, whose MinGW unwinds with
# DWARF tables that each copy of libgcc registers for its own file only: an exception thrown in
# kalo.dll and caught in a program would end the program (std::terminate). There libgcc is the
# shared libgcc_s_dw2-1.dll, which needs libwinpthread-1.dll; both are put beside kalo.dll
# (cmake/WindowsDependencies.cmake).
if(KALO_MINGW_PROCESSOR STREQUAL "x86")
  set(_kalo_mingw_runtime "-shared-libgcc -static-libstdc++")
else()
  set(_kalo_mingw_runtime "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kalo_mingw_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kalo_mingw_runtime}")

# Cross-built programs (the tests, the tool in its tests) run under Wine, each in a Wine prefix
# of its own (tests/windows/wine-run), never in the user's ~/.wine.
find_program(KALO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KALO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run)
endif()
