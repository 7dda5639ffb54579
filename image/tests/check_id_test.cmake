# Runs cmake/TarnCheckId.cmake (SCRIPT) on a few sources in a folder of its own under WORK:
# the same sources name the same check, and any change to them (one byte, a file's name, one
# file more) names another, so a verdict recorded under one build's check never stands for a
# changed one.
# A folder of this run's own under WORK: two suites on one build may run this test at once.
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND mktemp -d "${WORK}/run.XXXXXX" OUTPUT_VARIABLE WORK
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${WORK}/src/rules.cpp" "int rules = 1;\n")
file(WRITE "${WORK}/src/include/rules.h" "extern int rules;\n")

function(check_id out)
  file(GLOB_RECURSE sources "${WORK}/src/*")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCES=${sources}" "-DROOT=${WORK}/src"
            "-DOUTPUT=${WORK}/check_id.h" -P "${SCRIPT}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "TarnCheckId.cmake failed: ${status}")
  endif()
  file(READ "${WORK}/check_id.h" header)
  if(NOT header MATCHES "kCheckId\\[\\] = \"([0-9a-f]+)\"")
    message(FATAL_ERROR "no check id in:\n${header}")
  endif()
  string(LENGTH "${CMAKE_MATCH_1}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "the check id ${CMAKE_MATCH_1} is not 64 hex digits")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(expect_differs what a b)
  if(a STREQUAL b)
    message(FATAL_ERROR "${what}: the check id stays ${a}")
  endif()
endfunction()

check_id(first)
check_id(again)
if(NOT first STREQUAL again)
  message(FATAL_ERROR "the same sources gave ${first}, then ${again}")
endif()

file(WRITE "${WORK}/src/rules.cpp" "int rules = 2;\n")
check_id(one_byte)
expect_differs("one byte changed" "${first}" "${one_byte}")

file(WRITE "${WORK}/src/rules.cpp" "int rules = 1;\n")
check_id(restored)
if(NOT restored STREQUAL first)
  message(FATAL_ERROR "the restored sources gave ${restored}, not ${first}")
endif()

file(RENAME "${WORK}/src/include/rules.h" "${WORK}/src/include/rules2.h")
check_id(renamed)
expect_differs("a file renamed" "${first}" "${renamed}")
file(RENAME "${WORK}/src/include/rules2.h" "${WORK}/src/include/rules.h")

file(WRITE "${WORK}/src/more.cpp" "")
check_id(more)
expect_differs("an empty file added" "${first}" "${more}")
file(REMOVE "${WORK}/src/more.cpp")

# A file's content moved into another's name: the names and contents are bound together.
file(WRITE "${WORK}/src/rules.cpp" "extern int rules;\n")
file(WRITE "${WORK}/src/include/rules.h" "int rules = 1;\n")
check_id(swapped)
expect_differs("two files' contents swapped" "${first}" "${swapped}")
message(STATUS "check ids: ${first} ${one_byte} ${renamed} ${more} ${swapped}")
file(REMOVE_RECURSE "${WORK}")
