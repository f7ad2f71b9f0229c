include(CMakePackageConfigHelpers)

# The installed programs find libkalo.so.1 relative to themselves ($ORIGIN/../lib...), so that
# they run from any prefix (/usr/local, /opt/kalo, an unpacked archive) without ldconfig or
# LD_LIBRARY_PATH.
file(RELATIVE_PATH KALO_LIBDIR_FROM_BINDIR /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${CMAKE_INSTALL_LIBDIR})
foreach(_kalo_program IN ITEMS kalo_tool kalo-sim)
  if(TARGET ${_kalo_program})
    set_target_properties(${_kalo_program} PROPERTIES
                          INSTALL_RPATH "$ORIGIN/${KALO_LIBDIR_FROM_BINDIR}")
  endif()
endforeach()

install(TARGETS kalo EXPORT kaloTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kalo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kaloTargets NAMESPACE kalo:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalo)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kaloConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kaloConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kaloConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kaloConfig.cmake ${PROJECT_BINARY_DIR}/kaloConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalo)

# pkg-config: kalo.pc, with paths relative to its own folder so that a moved or unpacked tree
# (cmake --install --prefix, DESTDIR, the .tar.gz) still finds its headers and library.
file(RELATIVE_PATH KALO_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
if(KALO_PC_PREFIX_FROM_PCFILEDIR STREQUAL "")
  set(KALO_PC_PREFIX_FROM_PCFILEDIR .)
endif()
set(KALO_PC_LIBS_PRIVATE "")
foreach(_kalo_lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND KALO_PC_LIBS_PRIVATE " -l${_kalo_lib}")
endforeach()
string(STRIP "${KALO_PC_LIBS_PRIVATE}" KALO_PC_LIBS_PRIVATE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kalo.pc.in ${PROJECT_BINARY_DIR}/kalo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kalo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# kalo-sim.pc: the simulated bridge for tests outside CMake (pkg-config --libs kalo-sim).
if(TARGET kalo_sim)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kalo-sim.pc.in ${PROJECT_BINARY_DIR}/kalo-sim.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kalo-sim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The udev rule for USB serial adapters: access for the desk's user, and FTDI's latency timer at
# 1 ms. Under the prefix's lib/ (not the multiarch libdir), where udev reads packages' rules when
# the prefix is /usr, as in the .deb.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-kalo-serial.rules
          DESTINATION lib/udev/rules.d)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
