# Compiles through ccache where it is installed. The cache is keyed on paths
# relative to the source tree, so a second clone or work tree on the same
# machine (CI's fresh clone among them) reuses what an earlier build compiled.
find_program(ZENTREL_CCACHE ccache)
if(ZENTREL_CCACHE)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ZENTREL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
