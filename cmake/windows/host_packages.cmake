# Libraries for a cross-build taken from the build machine's Debian packages.
#
# nlohmann-json is header-only: its headers are offered through a folder of their own, so the
# cross compiler never sees the build machine's other headers in /usr/include.
find_path(PELLORA_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-include)
file(CREATE_LINK ${PELLORA_NLOHMANN_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/host-include/nlohmann
  SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
  ${CMAKE_BINARY_DIR}/host-include)

# GoogleTest and GoogleMock from Debian's sources (package googletest), built for the target. They
# define GTest::gtest, GTest::gtest_main and GTest::gmock, as the installed package does.
set(PELLORA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${PELLORA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
