# Test helpers shared by every tests/ folder.
#
#   zentrel_add_test(NAME name LABELS unit|integration|e2e SOURCES ... LIBS ...
#                    [TIMEOUT seconds])
#
# Builds one GoogleTest executable and registers each of its cases with CTest
# as "<name>.<Suite>.<Case>" under the tier labels, so that every case is
# reported, and bounded by TIMEOUT (default 300 s), on its own.
#
# In the Windows builds listing the cases runs the executable under Wine,
# through the cross-compiling emulator that the toolchain file sets, and
# building must never need Wine. Where the build's Wine runs (ZENTREL_WINE_RUNS,
# found at configure time) the cases are listed as each program is linked,
# alongside the rest of the build (DISCOVERY_MODE POST_BUILD): otherwise the
# first ctest after a build waited some 80 s in silence while it listed them
# one program after another. Where it does not run (no Wine, or 32-bit Wine on
# a kernel without ia32 emulation) they are listed when CTest runs
# (PRE_TEST), and that listing fails: the tier cannot run here. Native cases
# are listed when CTest runs, which takes no time to speak of.
enable_testing()
include(GoogleTest)

# The Wine loader of this build's architecture, and whether it starts here.
set(ZENTREL_WINE_RUNS OFF)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZENTREL_WINE_LOADER /usr/lib/wine/wine64)
  else()
    set(ZENTREL_WINE_LOADER /usr/lib/wine/wine)
  endif()
  execute_process(COMMAND ${ZENTREL_WINE_LOADER} --version RESULT_VARIABLE wine_result OUTPUT_QUIET ERROR_QUIET)
  if(wine_result EQUAL 0)
    set(ZENTREL_WINE_RUNS ON)
  endif()
endif()
if(ZENTREL_WINE_RUNS)
  set(ZENTREL_DISCOVERY_MODE POST_BUILD)
else()
  set(ZENTREL_DISCOVERY_MODE PRE_TEST)
endif()

if(CMAKE_CROSSCOMPILING)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The upstream sources trip newer warnings; they are not ours to fix.
  target_compile_options(gtest PRIVATE -Wno-error)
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
    DISCOVERY_MODE ${ZENTREL_DISCOVERY_MODE}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
