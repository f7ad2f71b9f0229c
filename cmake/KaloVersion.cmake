# Reads the library's version record from include/kalo/Version.h, the one place where it is
# written, so that the soname, the CMake package version, kalo.pc and the packages follow it.
# Included before project(), which takes KALO_VERSION.
#
# Sets KALO_VERSION_MAJOR, KALO_VERSION_MINOR, KALO_VERSION_REVISION, KALO_VERSION ("1.1.0")
# and, for each text definition, the same name with its text (KALO_TITLE, KALO_PRODUCT_NAME, ...).

set(_kalo_version_header ${CMAKE_CURRENT_LIST_DIR}/../include/kalo/Version.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kalo_version_header})
file(STRINGS ${_kalo_version_header} _kalo_version_lines REGEX "^#define KALO_[A-Z_]+ ")

foreach(_name VERSION_MAJOR VERSION_MINOR VERSION_REVISION)
  set(_value "")
  foreach(_line IN LISTS _kalo_version_lines)
    if(_line MATCHES "^#define KALO_${_name} +([0-9]+) *$")
      set(_value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(_value STREQUAL "")
    message(FATAL_ERROR "include/kalo/Version.h: no numeric definition of KALO_${_name}")
  endif()
  set(KALO_${_name} ${_value})
endforeach()
set(KALO_VERSION ${KALO_VERSION_MAJOR}.${KALO_VERSION_MINOR}.${KALO_VERSION_REVISION})

foreach(_name TITLE DESCRIPTION COMMENTS COMPANY_NAME FILE_DESCRIPTION LEGAL_COPYRIGHT
              LEGAL_TRADEMARKS PRODUCT_NAME INTERNAL_NAME)
  set(_found FALSE)
  foreach(_line IN LISTS _kalo_version_lines)
    if(_line MATCHES "^#define KALO_${_name} +\"([^\"]*)\" *$")
      set(KALO_${_name} "${CMAKE_MATCH_1}")
      set(_found TRUE)
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "include/kalo/Version.h: no text definition of KALO_${_name}")
  endif()
endforeach()

unset(_kalo_version_header)
unset(_kalo_version_lines)
unset(_line)
unset(_name)
unset(_value)
unset(_found)
