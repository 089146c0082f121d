# The tool's version: PROJECT_VERSION, plus "+g<commit>" and "-dirty" when
# built from a git checkout. It is worked out on every build, not at
# configure time, so the programs never report an old commit.
#
# Provides the INTERFACE target `version` (include "ravezo1r/Version.h" for
# kToolVersion) and RAVEZO1R_VERSION_FILE, a text file holding the same string.
set(RAVEZO1R_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(RAVEZO1R_VERSION_HEADER ${RAVEZO1R_GENERATED_DIR}/ravezo1r/Version.h)
set(RAVEZO1R_VERSION_FILE ${RAVEZO1R_GENERATED_DIR}/version.txt)
file(MAKE_DIRECTORY ${RAVEZO1R_GENERATED_DIR}/ravezo1r)

add_custom_target(version_header
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DBASE_VERSION=${PROJECT_VERSION}
          -DHEADER=${RAVEZO1R_VERSION_HEADER}
          -DTEXT_FILE=${RAVEZO1R_VERSION_FILE}
          -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
  BYPRODUCTS ${RAVEZO1R_VERSION_HEADER} ${RAVEZO1R_VERSION_FILE}
  COMMENT "Version from git"
  VERBATIM)

add_library(version INTERFACE)
target_include_directories(version INTERFACE ${RAVEZO1R_GENERATED_DIR})
add_dependencies(version version_header)
