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
# CONCURRENT, a GoogleTest filter ("*": all), names the cases that start threads or processes
# (Mono, a child, a death test, a threaded check): they get the label "concurrent", so that
# `ctest -L concurrent --repeat until-fail:50` shows one that depends on how it is scheduled.
function(tarn_add_gtest name)
  cmake_parse_arguments(ARG "" "CONCURRENT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarn_warnings(${name})
  if(NOT ARG_CONCURRENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    return()
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${ARG_CONCURRENT}" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS concurrent)
  if(NOT ARG_CONCURRENT STREQUAL "*")
    gtest_discover_tests(${name} TEST_FILTER "-${ARG_CONCURRENT}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()
