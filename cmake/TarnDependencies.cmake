# Every third-party library comes from the system (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MONO REQUIRED IMPORTED_TARGET mono-2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# ICU, SQLite, libsodium and libdeflate as the tree's libraries link them: tarn_dependency_<name>. An
# executable with the property TARN_STATIC_DEPENDENCIES set links them from their static
# archives where Debian ships those (their -dev packages do); any
# other executable, and a consumer of the installed libraries, links the shared ones.
#
# The player sets it. Every shared library an executable needs costs each start of the
# process: the loader maps it, relocates it and looks up its symbols before main runs. ICU's
# data is linked from its archive too: libicuuc.a reaches the data directly, so against the
# shared libicudata the linker would copy all 30 MB of it into the executable at every start. libzip and zlib stay shared: Debian ships no libzip archive, and zlib comes
# with libzip anyway.
set(tarn_static_dependencies "$<BOOL:$<TARGET_PROPERTY:TARN_STATIC_DEPENDENCIES>>")
function(tarn_dependency name shared archive)
  add_library(tarn_dependency_${name} INTERFACE)
  find_library(tarn_archive NAMES ${archive} NO_CACHE)
  if(NOT tarn_archive)
    message(STATUS "${archive} not found: ${shared} is linked shared everywhere")
    target_link_libraries(tarn_dependency_${name} INTERFACE ${shared})
    return()
  endif()
  target_link_libraries(tarn_dependency_${name} INTERFACE
    "$<$<NOT:${tarn_static_dependencies}>:${shared}>" "$<${tarn_static_dependencies}:${tarn_archive}>")
  # For the test that the player loads none of them shared.
  get_filename_component(stem ${archive} NAME_WE)
  set_property(GLOBAL APPEND PROPERTY TARN_STATIC_DEPENDENCY_LIBRARIES ${stem})
  # What the archive needs in turn, after it on the link line.
  foreach(need IN LISTS ARGN)
    target_link_libraries(tarn_dependency_${name} INTERFACE "$<${tarn_static_dependencies}:${need}>")
  endforeach()
  # The archive's headers are the shared library's.
  target_include_directories(tarn_dependency_${name} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
tarn_dependency(icu_data ICU::data libicudata.a)
tarn_dependency(icu_uc ICU::uc libicuuc.a tarn_dependency_icu_data Threads::Threads ${CMAKE_DL_LIBS})
tarn_dependency(icu_i18n ICU::i18n libicui18n.a tarn_dependency_icu_uc)
tarn_dependency(sqlite3 PkgConfig::SQLITE3 libsqlite3.a m Threads::Threads ${CMAKE_DL_LIBS})
tarn_dependency(sodium PkgConfig::SODIUM libsodium.a Threads::Threads)
tarn_dependency(deflate PkgConfig::LIBDEFLATE libdeflate.a)
if(TARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

if(TARN_BUILD_MANAGED)
  find_program(TARN_MCS mcs REQUIRED)
  find_program(TARN_ILASM ilasm REQUIRED)
endif()
if(TARN_BUILD_TESTS)
  # Interoperability tests sign and verify with the real tool.
  find_program(TARN_MINISIGN minisign REQUIRED)
endif()
