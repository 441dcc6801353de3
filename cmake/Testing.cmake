# Test helpers shared by every tests/ folder.
#
#   zentrel_add_test(NAME name LABELS unit|integration|e2e SOURCES ... LIBS ...
#                    [TIMEOUT seconds])
#
# Builds one GoogleTest executable and registers each of its cases with CTest
# as "<name>.<Suite>.<Case>" under the tier labels, so that every case is
# reported, and bounded by TIMEOUT (default 300 s), on its own. The cases are
# listed when CTest runs (DISCOVERY_MODE PRE_TEST), not at build time: in the
# Windows builds listing them runs the executable under Wine, through the
# cross-compiling emulator that the toolchain file sets, and building must
# never need Wine.
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # GoogleTest from Debian's sources, built with the cross compiler.
  if(NOT TARGET gtest)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # The upstream sources trip newer warnings; they are not ours to fix.
    target_compile_options(gtest PRIVATE -Wno-error)
  endif()
  set(ZENTREL_GTEST_LIB gtest)
else()
  find_package(GTest REQUIRED)
  set(ZENTREL_GTEST_LIB GTest::gtest)
endif()

# The main of every test program (tests/support/TestMain.cpp).
add_library(zentrel_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(zentrel_test_main PUBLIC ${ZENTREL_GTEST_LIB})

function(zentrel_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} zentrel_test_tree zentrel_test_main)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # All test programs of a build tree share one Wine prefix (set up once,
    # under a lock, by the emulator) instead of one per test folder.
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;ZENTREL_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_NAME}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
