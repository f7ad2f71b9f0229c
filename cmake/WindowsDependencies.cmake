# What a Windows build takes from this Debian machine. The header-only libraries (CLI11,
# nlohmann-json) are copied from /usr/include into the build tree on their own: putting
# /usr/include itself on a MinGW compiler's path would put glibc's headers before MinGW's.
# GoogleTest is compiled from Debian's sources (/usr/src/googletest), as no MinGW build of it
# is packaged. What Debian has no MinGW build of at all (OpenSSL and what the HTTP server needs,
# prometheus-cpp, libmosquitto, Python) leaves its part out of the build.
set(KALO_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/staged/include)

function(kalo_stage_headers target folder)
  if(TARGET ${target} OR NOT EXISTS /usr/include/${folder})
    return()
  endif()
  file(COPY /usr/include/${folder} DESTINATION ${KALO_STAGED_INCLUDE})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KALO_STAGED_INCLUDE})
endfunction()

kalo_stage_headers(CLI11::CLI11 CLI)
kalo_stage_headers(nlohmann_json::nlohmann_json nlohmann)

if(KALO_BUILD_TESTS AND NOT TARGET GTest::gtest AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_gtest gtest gtest_main gmock gmock_main)
    if(TARGET ${_gtest} AND NOT TARGET GTest::${_gtest})
      add_library(GTest::${_gtest} ALIAS ${_gtest})
    endif()
  endforeach()
endif()

# 32-bit Windows: the shared libgcc and the winpthread it needs (see cmake/MinGW.cmake), beside
# the programs in the build tree, where Windows looks for a program's DLLs, and installed beside
# kalo.dll.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  foreach(_runtime libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                    OUTPUT_VARIABLE _runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_runtime_path}" OR NOT EXISTS "${_runtime_path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${_runtime}")
    endif()
    get_filename_component(_runtime_path ${_runtime_path} REALPATH)
    file(COPY ${_runtime_path} DESTINATION ${PROJECT_BINARY_DIR}/bin)
    install(FILES ${_runtime_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()
