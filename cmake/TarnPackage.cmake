# App packages are laid out at build time from their source files (design.md §5):
#   <dir>/app.json  <dir>/resources/  <dir>/scenes/  <dir>/managed/  <dir>/streaming/
#
# tarn_package(<target> DIR <out dir> APP_JSON <file>
#              [RESOURCES <files...>] [SCENES <files...>] [MANAGED <dll files...>]
#              [STREAMING <files...>] [DEPENDS <targets...>])
#
# Each file keeps its own name in its folder (a resource named N is the file N.txt, a scene
# named N the file N.scene). Relative paths are taken from the calling CMakeLists' folder.
# Files produced by other targets (modules, bundles) are named by their full path and their
# targets listed in DEPENDS. The package's folders always exist, empty or not. <target> is
# built by ALL; <dir>/.tarn-package.stamp records the last layout.
function(tarn_package target)
  cmake_parse_arguments(ARG "" "DIR;APP_JSON" "RESOURCES;SCENES;MANAGED;STREAMING;DEPENDS"
                        ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_APP_JSON)
    message(FATAL_ERROR "tarn_package(${target}): DIR and APP_JSON are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarn_package(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  set(stamp "${ARG_DIR}/.tarn-package.stamp")
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory "${ARG_DIR}")
  set(inputs)

  foreach(kind IN ITEMS RESOURCES SCENES MANAGED STREAMING)
    string(TOLOWER "${kind}" folder)
    set(folder "${ARG_DIR}/${folder}")
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}")
    set(files)
    foreach(f IN LISTS ARG_${kind})
      if(NOT IS_ABSOLUTE "${f}")
        set(f "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
      endif()
      list(APPEND files "${f}")
    endforeach()
    if(files)
      list(APPEND inputs ${files})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${files} "${folder}/")
    endif()
  endforeach()

  # app.json is always named app.json in the package, whatever the source file is called.
  set(app_json "${ARG_APP_JSON}")
  if(NOT IS_ABSOLUTE "${app_json}")
    set(app_json "${CMAKE_CURRENT_SOURCE_DIR}/${app_json}")
  endif()
  list(APPEND inputs "${app_json}")
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "${app_json}" "${ARG_DIR}/app.json")

  add_custom_command(
    OUTPUT "${stamp}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${inputs} ${ARG_DEPENDS}
    COMMENT "Laying out package ${ARG_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
