# Warning set for every target of ours. pellora_warnings(target) applies it; with
# PELLORA_WERROR (CI) any warning fails the build.
function(pellora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  if(PELLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Test executables: one per library, discovered by ctest test by test.
# pellora_test(name [THREADS] [LOCK resource] SOURCES ... LIBS ... [LABELS ...]). THREADS marks
# a suite that exercises code running on several threads: its tests carry the label "threads",
# and the target pellora_thread_tests builds every such suite (the ThreadSanitizer preset runs
# only those). LABELS adds labels of its own to every test of the suite, e.g. "pictures" for the
# suites that draw pictures for people to look at (scripts/screenshots runs those). LOCK runs its
# tests one at a time with every other test holding the same resource.
function(pellora_test name)
  cmake_parse_arguments(T "THREADS" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  pellora_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(PELLORA_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  endif()
  set(labels ${T_LABELS})
  if(T_THREADS)
    list(APPEND labels threads)
    if(NOT TARGET pellora_thread_tests)
      add_custom_target(pellora_thread_tests)
    endif()
    add_dependencies(pellora_thread_tests ${name})
  endif()
  if(T_LABELS)
    list(APPEND labels ${T_LABELS})
  endif()
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # A cross-build's programs run under an emulator (wine), in the prefix made beforehand.
  if(TARGET pellora_wine_prefix)
    add_dependencies(${name} pellora_wine_prefix)
  endif()
  # LABELS comes last: with no label its empty value would swallow the next property's name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ${lock} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${labels}")
endfunction()

# Coverage feedback for the fuzzers, for the code they exercise. Applied per target (or per
# source file) rather than everywhere because clang 14 cannot instrument coroutines for coverage
# ("Cannot represent a difference across sections"): leave out files that hold coroutines.
# pellora_fuzz_coverage(target [EXCLUDE source...]).
function(pellora_fuzz_coverage target)
  cmake_parse_arguments(C "" "" "EXCLUDE" ${ARGN})
  if(PELLORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    if(C_EXCLUDE)
      set_source_files_properties(${C_EXCLUDE} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
    endif()
  endif()
endfunction()
