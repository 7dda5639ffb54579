# -DTARN_SANITIZE=ON builds the whole tree under AddressSanitizer and UndefinedBehaviorSanitizer
# (CI does so in a build tree of its own, build-asan/). Undefined behaviour stops the program, as
# an address fault does, so that no report scrolls past unnoticed in a passing test.
option(TARN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis under ASan reports uninitialised reads inside the standard library's
  # own code (<regex>, std::function) that are not there; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # The run-time options every executable of the tree starts with (see sanitizer_defaults.c).
  add_library(tarn_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.c)
endif()

# Gives an executable the tree's sanitizer defaults when the tree is built sanitized.
function(tarn_sanitizer_defaults target)
  if(TARN_SANITIZE)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:tarn_sanitizer_defaults>)
    endif()
  endif()
endfunction()
