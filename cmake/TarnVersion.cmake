# The project's version as a header, tarn/version.h (TARN_VERSION, "MAJOR.MINOR.PATCH"), for
# every executable's --version. Link tarn_version to see it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/version.h.in
               ${CMAKE_BINARY_DIR}/generated/include/tarn/version.h @ONLY)
add_library(tarn_version INTERFACE)
target_include_directories(tarn_version INTERFACE
  $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated/include>)
