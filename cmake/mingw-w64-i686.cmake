# 32-bit Windows (32-bit Office, LabVIEW) with Debian's MinGW-w64 (g++-mingw-w64-i686): see
# MinGW.cmake.
set(KALO_MINGW_TRIPLET i686-w64-mingw32)
set(KALO_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
