# CPack: `cpack` in the build directory (or `cmake --build build --target package`) makes
# kalo-<version>-Linux.tar.gz and kalo_<version>_<arch>.deb from what `cmake --install` installs.
# The version and names come from include/kalo/Version.h (cmake/KaloVersion.cmake).

set(CPACK_PACKAGE_NAME kalo)
set(CPACK_PACKAGE_VENDOR "The KALO developers")
set(CPACK_PACKAGE_CONTACT "The KALO developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KALO_PRODUCT_NAME}: ${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION_MAJOR ${KALO_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${KALO_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${KALO_VERSION_REVISION})
set(CPACK_PACKAGE_VERSION ${KALO_VERSION})
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/README.md)
endif()
if(WIN32)
  # kalo-<version>-win64.zip (win32 for the 32-bit build): kalo.dll, its import library, the
  # programs, the headers and the CMake package files, for find_package(kalo) on Windows.
  set(CPACK_GENERATOR ZIP)
  # The programs and DLLs go in stripped: the debug information of MinGW-w64's static C++
  # runtime alone made kalo.exe over 100 MB.
  set(CPACK_STRIP_FILES ON)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# Debian: one package with the shared library, the headers, the CMake package and kalo.pc,
# installed under /usr (the generator's prefix).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The binaries go in stripped; their debug information in kalo-dbgsym (a .ddeb beside the .deb).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The KALO developers")
find_program(KALO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KALO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

# The Python module (python/) goes in as well, under lib/python3/dist-packages.
if(KALO_PYTHON_DEB_RECOMMENDS)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${KALO_PYTHON_DEB_RECOMMENDS}")
endif()

# The archive unpacks into a folder of its own and is relocatable (kalo.pc and kaloConfig.cmake
# find their paths relative to themselves).
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

include(CPack)
