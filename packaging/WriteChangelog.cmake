# Run at build time (cmake -P): the Debian changelog of this build, its top
# entry carrying the version the programs report. Debian names it
# changelog.gz in a native package (a version without a Debian revision,
# such as 0.1.0+gabc1234) and changelog.Debian.gz otherwise (a "-dirty"
# build reads as upstream 0.1.0+gabc1234, revision "dirty"); only one of the
# two is left in OUTPUT_DIR.
#
# In: VERSION_FILE, TEMPLATE, OUTPUT_DIR, SOURCE_DIR, GZIP.
file(STRINGS "${VERSION_FILE}" PACKAGE_VERSION LIMIT_COUNT 1)

# The date of the commit built, so that rebuilding one commit gives the same
# file; a tarball takes SOURCE_DATE_EPOCH or now.
set(CHANGELOG_DATE "")
if(PACKAGE_VERSION MATCHES "\\+g")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" log -1
                            "--date=format:%a, %d %b %Y %H:%M:%S %z" --format=%cd
                    OUTPUT_VARIABLE CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
if(NOT CHANGELOG_DATE)
  string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

if(PACKAGE_VERSION MATCHES "-")
  set(name changelog.Debian)
  set(other changelog)
else()
  set(name changelog)
  set(other changelog.Debian)
endif()
file(REMOVE "${OUTPUT_DIR}/${other}.gz")

set(plain "${OUTPUT_DIR}/../changelog.txt")
configure_file("${TEMPLATE}" "${plain}" @ONLY)  # rewrites only on a change
if(NOT EXISTS "${OUTPUT_DIR}/${name}.gz" OR "${plain}" IS_NEWER_THAN "${OUTPUT_DIR}/${name}.gz")
  execute_process(COMMAND "${GZIP}" -9nc "${plain}"
                  OUTPUT_FILE "${OUTPUT_DIR}/${name}.gz" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${plain}")
  endif()
endif()
