# Helpers shared by the folders' CMakeLists.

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
      message(WARNING "${name}: ${src} does not exist yet; the test is left out")
      return()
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
