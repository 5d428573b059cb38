# Helpers shared by the folders' CMakeLists.

# velloom_require_package(<name> [<version>] [COMPONENTS ...] DEBIAN <package>)
# find_package for a required package: when it is missing the configure stops
# with the package's name and the Debian package that provides it.
macro(velloom_require_package vl_name)
  cmake_parse_arguments(VL_REQ "" "DEBIAN" "" ${ARGN})
  find_package(${vl_name} ${VL_REQ_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${vl_name}_FOUND)
    message(FATAL_ERROR "Required package ${vl_name} ${VL_REQ_UNPARSED_ARGUMENTS} not found "
                        "(Debian package ${VL_REQ_DEBIAN}; scripts/deps.sh installs every package the build needs)")
  endif()
endmacro()

# velloom_require_pkg(<prefix> <module>... DEBIAN <package>): pkg-config
# modules as the imported target PkgConfig::<prefix>; a missing module stops
# the configure with its name and the Debian package that provides it.
macro(velloom_require_pkg vl_prefix)
  cmake_parse_arguments(VL_REQ "" "DEBIAN" "" ${ARGN})
  foreach(vl_module IN ITEMS ${VL_REQ_UNPARSED_ARGUMENTS})
    pkg_check_modules(VL_PROBE_${vl_module} QUIET ${vl_module})
    if(NOT VL_PROBE_${vl_module}_FOUND)
      message(FATAL_ERROR "Required package ${vl_module} not found by pkg-config "
                          "(Debian package ${VL_REQ_DEBIAN}; scripts/deps.sh installs every package the build needs)")
    endif()
  endforeach()
  pkg_check_modules(${vl_prefix} REQUIRED QUIET IMPORTED_TARGET ${VL_REQ_UNPARSED_ARGUMENTS})
endmacro()

# Collects the .cpp files of a folder, keeping *_linux.cpp or *_windows.cpp
# only for the platform being built.
function(velloom_platform_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(result)
  foreach(f IN LISTS all)
    get_filename_component(name "${f}" NAME_WE)
    if(name MATCHES "_linux$" AND NOT VELLOOM_PLATFORM STREQUAL "linux")
      continue()
    endif()
    if(name MATCHES "_windows$" AND NOT VELLOOM_PLATFORM STREQUAL "windows")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Adds a GoogleTest executable and registers its tests with ctest; LABEL e2e
# marks tests that need a display; SERIAL runs them one at a time.
function(velloom_add_gtest name)
  cmake_parse_arguments(T "SERIAL" "LABEL" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(NOT EXISTS "${src}")
      message(FATAL_ERROR "${name}: the test source ${src} does not exist")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
      VELLOOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VELLOOM_CONFORMANCE_DIR="${VELLOOM_CONFORMANCE_DIR}")
  include(GoogleTest)
  set(props TIMEOUT 300)
  if(T_LABEL)
    list(APPEND props LABELS ${T_LABEL})
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Adds every child folder of DIR (relative to the calling folder) that has
# a CMakeLists.txt: each folder is owned by one part of the system. Folders
# named in VELLOOM_SKIPPED_CHILDREN (relative to the project) are left out.
function(velloom_add_children dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${child}")
    if(rel IN_LIST VELLOOM_SKIPPED_CHILDREN)
      continue()
    endif()
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# velloom_add_fuzzer(<name> SOURCES <files> [LIBS <targets>] CORPUS <folder>)
# A libFuzzer target: its own sources only (what it drives comes from the
# linked libraries, instrumented like every library of the fuzz build), and
# a seed corpus in the tree that the fuzz runs start from.
function(velloom_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB seeds "${corpus}/*")
  if(NOT seeds)
    message(FATAL_ERROR "${name}: the seed corpus ${corpus} is missing or empty")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELLOOM_FUZZERS "${name}")
  set_property(GLOBAL PROPERTY VELLOOM_FUZZER_CORPUS_${name} "${corpus}")
endfunction()

# Writes <build>/fuzz_targets.txt: one line per fuzz target, its program and
# its seed corpus separated by a tab, for the fuzz runs of scripts/test.sh.
function(velloom_write_fuzz_targets)
  get_property(fuzzers GLOBAL PROPERTY VELLOOM_FUZZERS)
  set(lines "")
  foreach(name IN LISTS fuzzers)
    get_property(corpus GLOBAL PROPERTY VELLOOM_FUZZER_CORPUS_${name})
    string(APPEND lines "$<TARGET_FILE:${name}>\t${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/fuzz_targets.txt" CONTENT "${lines}")
endfunction()
