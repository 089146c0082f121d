# Read by cpack when it runs: the package takes the version that the last
# build gave the programs, not the one current when cmake was configured.
if(NOT EXISTS "${CPACK_RAVEZO1R_VERSION_FILE}")
  message(FATAL_ERROR "${CPACK_RAVEZO1R_VERSION_FILE} is missing: build the project first")
endif()
file(STRINGS "${CPACK_RAVEZO1R_VERSION_FILE}" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
