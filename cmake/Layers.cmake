# Include roots, one per folder. A library exports only its own folder: its
# include root is a directory of the build tree that holds a link to that
# folder alone, so `#include "log/EventLog.h"` compiles only in a target that
# links the library of log/. There is no include path of the source root.
# tests/layers checks every #include against the allowed dependencies between
# folders as well, with a message that names the rule.
#
#   zentrel_export_folder(<target>)   # from the folder's CMakeLists.txt
function(zentrel_export_folder target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
