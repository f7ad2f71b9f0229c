# `cmake --build build --target docs` builds the API reference (HTML) from the doc comments of
# the public headers into build/docs/html, with the examples alongside. Needs Doxygen; without
# it the target only says how to get it.

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME "${KALO_TITLE}")
  set(DOXYGEN_PROJECT_NUMBER "${KALO_VERSION}")
  set(DOXYGEN_PROJECT_BRIEF "${KALO_PRODUCT_NAME}: ${PROJECT_DESCRIPTION}")
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
  set(DOXYGEN_MACRO_EXPANSION YES)
  set(DOXYGEN_PREDEFINED "KALO_EXPORT=")
  set(DOXYGEN_EXCLUDE_SYMBOLS "detail" "*::detail::*")
  set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/include)
  set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
  set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/examples)
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  # The user's pages (docs/*.md) beside the README, so that its links lead somewhere.
  file(GLOB KALO_DOC_PAGES ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(DOXYGEN_IMAGE_PATH ${PROJECT_SOURCE_DIR}/docs/images)
  doxygen_add_docs(docs ${PROJECT_SOURCE_DIR}/README.md ${KALO_DOC_PAGES} ${PROJECT_SOURCE_DIR}/include/kalo
                   ${PROJECT_SOURCE_DIR}/examples/README.md
                   COMMENT "Building the API reference in ${PROJECT_BINARY_DIR}/docs/html")
else()
  add_custom_target(docs
                    COMMAND ${CMAKE_COMMAND} -E echo
                            "docs: Doxygen was not found; install it (apt-get install doxygen) and configure again"
                    VERBATIM)
endif()
