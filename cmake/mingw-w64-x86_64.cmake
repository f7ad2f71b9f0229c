# 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64): see MinGW.cmake.
set(KALO_MINGW_TRIPLET x86_64-w64-mingw32)
set(KALO_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
