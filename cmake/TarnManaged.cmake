# Managed (CLI) modules are compiled from source at build time by the real tools.
#
# tarn_csharp_module(<target> OUTPUT <file.dll> SOURCES <.cs...>
#                    [REFERENCES <dll paths...>] [DEPENDS <targets...>] [FLAGS <mcs flags...>])
function(tarn_csharp_module target)
  if(NOT TARN_BUILD_MANAGED)
    message(FATAL_ERROR "tarn_csharp_module(${target}) in a tree built with TARN_BUILD_MANAGED=OFF")
  endif()
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;REFERENCES;DEPENDS;FLAGS" ${ARGN})
  set(refs)
  foreach(r IN LISTS ARG_REFERENCES)
    list(APPEND refs "-r:${r}")
  endforeach()
  set(srcs)
  foreach(s IN LISTS ARG_SOURCES)
    if(IS_ABSOLUTE "${s}")
      list(APPEND srcs "${s}")
    else()
      list(APPEND srcs "${CMAKE_CURRENT_SOURCE_DIR}/${s}")
    endif()
  endforeach()
  get_filename_component(outdir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${TARN_MCS} -nologo -warnaserror+ -target:library -debug- -optimize+ ${ARG_FLAGS}
            -out:${ARG_OUTPUT} ${refs} ${srcs}
    DEPENDS ${srcs} ${ARG_REFERENCES} ${ARG_DEPENDS}
    COMMENT "mcs ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# tarn_ilasm_module(<target> OUTPUT <file.dll> SOURCE <.il> [DEPENDS <targets...>])
function(tarn_ilasm_module target)
  if(NOT TARN_BUILD_MANAGED)
    message(FATAL_ERROR "tarn_ilasm_module(${target}) in a tree built with TARN_BUILD_MANAGED=OFF")
  endif()
  cmake_parse_arguments(ARG "" "OUTPUT;SOURCE" "DEPENDS" ${ARGN})
  set(src "${ARG_SOURCE}")
  if(NOT IS_ABSOLUTE "${src}")
    set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
  endif()
  get_filename_component(outdir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${TARN_ILASM} -dll -quiet -output:${ARG_OUTPUT} ${src}
    DEPENDS ${src} ${ARG_DEPENDS}
    COMMENT "ilasm ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
