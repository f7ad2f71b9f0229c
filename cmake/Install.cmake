include(CMakePackageConfigHelpers)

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
