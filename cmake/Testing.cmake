# Test helpers shared by every tests/ folder.
#
#   zentrel_add_test(NAME name LABELS unit|integration|e2e SOURCES ... LIBS ...)
#
# Builds one GoogleTest executable and registers it with CTest under its
# tier labels. In the win32 build the test runs under Wine through the
# cross-compiling emulator that the toolchain file sets.
enable_testing()

if(CMAKE_CROSSCOMPILING)
  # GoogleTest from Debian's sources, built with the cross compiler.
  if(NOT TARGET gtest)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # The upstream sources trip newer warnings; they are not ours to fix.
    foreach(t gtest gtest_main)
      target_compile_options(${t} PRIVATE -Wno-error)
    endforeach()
  endif()
  set(ZENTREL_GTEST_LIBS gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(ZENTREL_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()

function(zentrel_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} zentrel_test_tree ${ZENTREL_GTEST_LIBS})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
