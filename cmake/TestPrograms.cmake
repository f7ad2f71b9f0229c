# kalo_add_gtest_program(TARGET [WINE_TIMEOUT SECONDS] [gtest_discover_tests options...])
#
# A GoogleTest program's tests for ctest. Built for Linux, each test case is a ctest test of its
# own. Built for Windows, the whole program is one ctest test, run under Wine in a prefix of its
# own (tests/windows/wine-run): Wine's start-up costs a second or more per process, too much for
# one process per test case.
function(kalo_add_gtest_program target)
  cmake_parse_arguments(arg "" "WINE_TIMEOUT" "" ${ARGN})
  if(WIN32)
    if(NOT arg_WINE_TIMEOUT)
      set(arg_WINE_TIMEOUT 300)
    endif()
    add_test(NAME windows.${target} COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/wine-run
                                            $<TARGET_FILE:${target}> --gtest_brief=1)
    set_tests_properties(windows.${target} PROPERTIES LABELS wine TIMEOUT ${arg_WINE_TIMEOUT})
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()
