# The tests of a Windows build, run under Wine (Debian's wine, wine64) on this Linux machine.
# Whole test programs are registered with ctest (kalo_add_gtest_program, cmake/TestPrograms.cmake).
#
# Built for Windows: the library's unit tests and the wire tests, whose scripted bridge serves on
# a line in memory behind the library's serial device seam there (support/ScriptedLine.h), and
# the in-process ports on the simulated bridge's line in memory. Left out: what needs a POSIX
# system (pseudo-terminals of the tests' own, sysfs, /proc, a second process claiming a tty,
# symbolic links to a device) and the end-to-end tests over the simulator's pseudo-terminal
# (*_sim.cpp, the simulator's own tests).
file(GLOB KALO_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(REMOVE_ITEM KALO_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/port_probe.cpp)
add_library(kalo_test_support STATIC ${KALO_TEST_SUPPORT})
target_include_directories(kalo_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kalo_test_support PUBLIC kalo_static GTest::gtest Threads::Threads
                                        PRIVATE kalo_warnings)

file(GLOB KALO_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
list(FILTER KALO_TEST_SOURCES EXCLUDE REGEX "_sim\\.cpp$")
foreach(_posix_only test_app test_port_claim test_serial_lines test_serial_port test_serial_ports
                    test_linux_i2c_bus test_shared_links)
  list(REMOVE_ITEM KALO_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${_posix_only}.cpp)
endforeach()
add_executable(kalo_tests ${KALO_TEST_SOURCES})
target_link_libraries(kalo_tests PRIVATE kalo_test_support GTest::gtest_main kalo_sim kalo_simport
                                         kalo_warnings)
target_compile_definitions(kalo_tests PRIVATE KALO_HAVE_SIM=1)
kalo_add_gtest_program(kalo_tests WINE_TIMEOUT 600)

# The C interface from C, and kalo.exe on a COM port: end to end against the simulated bridge
# of a Linux build (KALO_LINUX_SIM, its kalo-sim) mapped as COM7 in the test's own Wine prefix.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/cabi ${CMAKE_CURRENT_BINARY_DIR}/cabi)
set(KALO_LINUX_SIM "" CACHE FILEPATH "kalo-sim of a Linux build, for the Windows end-to-end test")
if(KALO_LINUX_SIM AND TARGET kalo_tool AND TARGET kalo_c_interface_test)
  add_test(NAME windows.kalo_on_com_port
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/kalo-on-com-port ${KALO_LINUX_SIM}
                   $<TARGET_FILE:kalo_tool> $<TARGET_FILE:kalo_c_interface_test>)
  set_tests_properties(windows.kalo_on_com_port PROPERTIES LABELS wine TIMEOUT 300)
endif()

# kalo.exe --sim: the simulator in the tool's process, on a line in memory.
if(TARGET kalo_tool AND TARGET kalo_sim)
  add_test(NAME windows.kalo_sim COMMAND ${CMAKE_CURRENT_LIST_DIR}/kalo-with-sim
                                         $<TARGET_FILE:kalo_tool>)
  set_tests_properties(windows.kalo_sim PROPERTIES LABELS wine TIMEOUT 300)
endif()
