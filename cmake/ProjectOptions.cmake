# Warnings and sanitizers live on one INTERFACE target that every library and
# executable links privately, so no directory repeats them.
option(RAVEZO1R_WERROR "Treat warnings as errors" OFF)
option(RAVEZO1R_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wvla)
if(RAVEZO1R_WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(RAVEZO1R_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()
