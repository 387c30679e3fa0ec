# Shared build helpers: one static library per module, one test binary per test folder.

set(ZV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Bit-exact DSP maths: no fused multiply-add contraction, never fast-math.
set(ZV_FP_FLAGS -ffp-contract=off -fno-fast-math)

# Platform adapter folders that belong to this build: linux/ and windows/ follow the
# target, qt/ needs Qt, fake/ is always built for the tests. The portable-only cross
# build for Windows keeps the Windows adapters, which are its own.
function(zv_platform_folder_wanted name out)
  set(ok TRUE)
  if(ZV_PORTABLE_ONLY AND NOT name STREQUAL "fake" AND NOT (name STREQUAL "windows" AND WIN32))
    set(ok FALSE)
  elseif(name STREQUAL "linux" AND NOT (UNIX AND NOT APPLE))
    set(ok FALSE)
  elseif(name STREQUAL "windows" AND NOT WIN32)
    set(ok FALSE)
  elseif(name STREQUAL "qt" AND NOT ZV_WITH_QT)
    set(ok FALSE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
# The platform folder is left to zv_add_platform.
function(zv_add_subdirectories dir)
  file(GLOB children CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(full ${CMAKE_SOURCE_DIR}/${dir}/${child})
    if(child STREQUAL "platform")
      continue()
    endif()
    if(IS_DIRECTORY ${full} AND EXISTS ${full}/CMakeLists.txt)
      add_subdirectory(${full} ${CMAKE_BINARY_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()

# DIR/CMakeLists.txt (the ports) if present, then every DIR/<adapter>/<part>/ with a
# CMakeLists.txt, for the adapters this build wants.
function(zv_add_platform dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endif()
  foreach(adapter fake linux windows qt)
    zv_platform_folder_wanted(${adapter} wanted)
    if(wanted AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${adapter})
      zv_add_subdirectories(${dir}/${adapter})
    endif()
  endforeach()
endfunction()

# GoogleTest: the system package, or for a cross build Debian's sources in
# /usr/src/googletest built with the cross compiler (linked statically).
macro(zv_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    set(ZV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${ZV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gmock gtest_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()

function(zv_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZV_WARNINGS} ${ZV_FP_FLAGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endfunction()

# zv_module(NAME SOURCES a.cpp b.cpp DEPS zv_base Threads::Threads)
# Makes the static library zv_NAME. The portable core may depend only on
# other modules and on platform ports, never on an adapter.
function(zv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zv_${name} STATIC ${M_SOURCES})
  zv_target_defaults(zv_${name})
  if(M_DEPS)
    target_link_libraries(zv_${name} PUBLIC ${M_DEPS})
  endif()
endfunction()

# zv_test(NAME SOURCES a_test.cpp DEPS zv_base [LABELS tsan_dsp])
# One GoogleTest binary, each case registered with CTest. Each label marks every case
# of the binary (ctest -L LABEL runs them), and the target zv_tests_LABEL builds every
# binary with that label, so a suite that runs a subset names only its label.
function(zv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Built to be run under wine later; discovery would need to run it now.
    add_test(NAME ${name} COMMAND ${name})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    set(properties TIMEOUT 300)
    if(T_LABELS)
      list(APPEND properties LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET zv_tests_${label})
      add_custom_target(zv_tests_${label})
    endif()
    add_dependencies(zv_tests_${label} ${name})
  endforeach()
endfunction()

# Paths of this checkout and build that a test or bench reads, as constants in a small
# generated source rather than on the compile line, so that the sources that use them
# compile the same in every checkout and ccache shares their objects between clones.
#   zv_build_paths(target name value [name value ...]): the target's sources include
#   "build_paths.h" and read zv::build_paths::name (a const char array).
function(zv_build_paths target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths)
  set(header "// Generated by zv_build_paths.\n#pragma once\n\nnamespace zv::build_paths {\n")
  set(source "// Generated by zv_build_paths.\n#include \"build_paths.h\"\n\nnamespace zv::build_paths {\n")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name value)
    string(APPEND header "extern const char ${name}[];\n")
    string(APPEND source "const char ${name}[] = \"${value}\";\n")
  endwhile()
  string(APPEND header "}  // namespace zv::build_paths\n")
  string(APPEND source "}  // namespace zv::build_paths\n")
  file(GENERATE OUTPUT ${dir}/build_paths.h CONTENT "${header}")
  file(GENERATE OUTPUT ${dir}/build_paths.cpp CONTENT "${source}")
  target_sources(${target} PRIVATE ${dir}/build_paths.cpp)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# Every Windows program carries the application manifest (the execution level, the
# DPI awareness, common controls 6 and the supported systems), each with its own
# name. Called once all targets exist.
function(zv_add_windows_manifests)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(NOT type STREQUAL "EXECUTABLE" OR imported)
        continue()
      endif()
      set(ZV_MANIFEST_NAME ${target})
      set(out ${CMAKE_BINARY_DIR}/manifests/${target})
      configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest.in ${out}/program.manifest @ONLY)
      # 1 is the process's manifest, 24 the manifest resource type.
      file(CONFIGURE OUTPUT ${out}/manifest.rc CONTENT "1 24 \"${out}/program.manifest\"\n")
      target_sources(${target} PRIVATE ${out}/manifest.rc)
    endforeach()
  endwhile()
endfunction()
