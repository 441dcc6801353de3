# The product's identity for the code, the resources and the packages: the
# project's name, version and description and the copyright below become
# ProductInfo.h (target zentrel_product_info). Nothing else writes them.
set(ZENTREL_COPYRIGHT "(c) 2026 Zentrel")
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  # The version resource and the installer take exactly three numbers.
  message(FATAL_ERROR "The project version must be MAJOR.MINOR.PATCH, not ${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ProductInfo.h.in ${CMAKE_BINARY_DIR}/generated/ProductInfo.h @ONLY)
add_library(zentrel_product_info INTERFACE)
target_include_directories(zentrel_product_info INTERFACE ${CMAKE_BINARY_DIR}/generated)
