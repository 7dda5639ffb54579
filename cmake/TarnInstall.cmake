# Installs the libraries, their public headers and the tools under one export set, so that
# another CMake project finds them with find_package(tarn CONFIG) as tarn::<name>, and any other
# build with pkg-config (tarn.pc). The libraries are static: tarnConfig.cmake finds the system
# libraries they use again, and tarn.pc requires them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn)
set(TARN_INSTALL_MANAGEDDIR ${CMAKE_INSTALL_DATADIR}/tarn/managed)

# tarn_export(<target> <name>): installs the target as tarn::<name>, with the headers of every
# public include folder of it (those under detail/ stay in the tree). The folders are the build
# tree's include path; the installed target's is <prefix>/include.
function(tarn_export target name)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(wrapped)
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^\\$<")
        list(APPEND wrapped "${dir}")  # already says where it applies
      else()
        list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
        install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
                PATTERN detail EXCLUDE)
      endif()
    endforeach()
    list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
  endif()
  # The headers are C++20; a consumer compiles them as such.
  target_compile_features(${target} ${scope} cxx_std_20)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT tarnTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The embedding API and what it is built from. Libraries that the public ones link privately are
# installed too: a static library's users link them as well.
tarn_export(tarn_version version)
# How the libraries link ICU, SQLite, libsodium and libdeflate (TarnDependencies.cmake): shared, for any
# executable that does not ask for the archives.
foreach(dependency IN ITEMS icu_data icu_uc icu_i18n sqlite3 sodium deflate)
  set_target_properties(tarn_dependency_${dependency} PROPERTIES EXPORT_NAME dependency_${dependency})
  install(TARGETS tarn_dependency_${dependency} EXPORT tarnTargets)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/generated/include/tarn/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
tarn_export(tarn_files files)
tarn_export(tarn_zip zip)
tarn_export(tarn_text text)
tarn_export(tarn_engine engine)
tarn_export(tarn_image image)
tarn_export(tarn_runtime runtime)
tarn_export(tarn_signing signing)
tarn_export(tarn_boot boot)
tarn_export(tarn_sdk_extern sdk_extern)
tarn_export(tarn_crash_report_extern crash_report_extern)
tarn_export(tarn_player player)
# The tools, as tarn::tarn-player and so on, for a build that packs bundles or runs packages.
tarn_export(tarn-player tarn-player)
tarn_export(tarn-bundle tarn-bundle)
tarn_export(tarn-reftype-gen tarn-reftype-gen)

# The modules every app package ships in its managed/ folder.
if(TARN_BUILD_MANAGED)
  install(FILES ${TARN_MANAGED_DIR}/tarn.sdk.extern.dll ${TARN_MANAGED_DIR}/tarn.crash_report.extern.dll
                ${TARN_REFTYPE_MODULE} ${TARN_PLATFORM_MODULES}
          DESTINATION ${TARN_INSTALL_MANAGEDDIR})
endif()

install(EXPORT tarnTargets NAMESPACE tarn:: DESTINATION ${TARN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/templates/tarnConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/generated/tarnConfig.cmake
                              INSTALL_DESTINATION ${TARN_INSTALL_CMAKEDIR}
                              PATH_VARS TARN_INSTALL_MANAGEDDIR)
# 0.x: a new minor version may change the API.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/tarnConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/tarnConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/tarnConfigVersion.cmake
        DESTINATION ${TARN_INSTALL_CMAKEDIR})

# tarn.pc finds its prefix from its own place, so that the tree installs to any prefix
# (cmake --install --prefix DIR) without a new configure.
set(TARN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TARN_PC_TO_PREFIX /${TARN_PC_DIR} /)
string(REGEX REPLACE "/$" "" TARN_PC_TO_PREFIX "${TARN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/tarn.pc.in ${CMAKE_BINARY_DIR}/generated/tarn.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/tarn.pc DESTINATION ${TARN_PC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
