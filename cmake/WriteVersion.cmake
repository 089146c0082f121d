# Run at build time (cmake -P) by the version_header target, so that a new
# commit changes the version without a re-configure. Writes the header and a
# plain-text copy (read by CPack and the install test), each only when its
# text changes, so an unchanged version rebuilds nothing.
#
# In: SOURCE_DIR, BASE_VERSION, HEADER, TEXT_FILE.
set(version "${BASE_VERSION}")

find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  # Only the project's own history counts: a tarball unpacked inside some
  # other repository must not take that repository's commit.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE topResult ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" sourceReal)
  if(topResult EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(topResult EQUAL 0 AND top STREQUAL sourceReal)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE hashResult ERROR_QUIET)
    if(hashResult EQUAL 0 AND hash)
      string(APPEND version "+g${hash}")
      # The porcelain diff looks at contents where only the stat changed,
      # and without optional locks it never writes the index that people
      # committing in this tree hold.
      execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}"
                              diff --quiet HEAD --
                      RESULT_VARIABLE dirty OUTPUT_QUIET ERROR_QUIET)
      if(NOT dirty EQUAL 0)
        string(APPEND version "-dirty")
      endif()
    endif()
  endif()
endif()

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

write_if_changed("${HEADER}" "#pragma once
// Generated at build time from the project version and the git commit.

inline constexpr const char* kToolVersion = \"${version}\";
")
write_if_changed("${TEXT_FILE}" "${version}\n")
