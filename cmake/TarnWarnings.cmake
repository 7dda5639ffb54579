# One warning policy for every target of the project.
function(tarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(TARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  tarn_sanitizer_defaults(${target})
endfunction()

# A GoogleTest executable whose every test case runs as its own CTest test (and so its
# own process: per-process state starts fresh in each).
function(tarn_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarn_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
