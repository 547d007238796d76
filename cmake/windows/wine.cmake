# Tests of a Windows cross-build run under wine64, in a wine prefix inside the build folder
# (made on first use), with wine's own diagnostics off. cmake/windows/wine-run.in is the runner.
find_program(PELLORA_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(PELLORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The prefix is made once, before the first test program runs (gtest_discover_tests runs each
# after it is linked): making it takes longer than a test program's start may.
add_custom_command(OUTPUT ${PELLORA_WINEPREFIX}/.made
  COMMAND ${CMAKE_BINARY_DIR}/wine-run --version
  COMMENT "Making the wine prefix ${PELLORA_WINEPREFIX}")
add_custom_target(pellora_wine_prefix DEPENDS ${PELLORA_WINEPREFIX}/.made)
