# Toolchain for the Windows build: Debian's mingw-w64 cross compiler (posix
# threads), fully static executables, tests run under Wine through
# scripts/wine-emulator.sh. Use with
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# scripts/test-windows.sh drives the whole Windows leg.
#
# Two dependencies have no Windows build among the Debian packages and are
# provided next to the build at configure time:
#   - nlohmann-json, header-only: the host's headers, seen through a folder
#     that holds only them (the host's /usr/include must not reach the
#     cross compiler);
#   - GoogleTest: built once from /usr/src/googletest with this toolchain and
#     installed into <build>/mingw-deps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLOOM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELLOOM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLOOM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLOOM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELLOOM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without the runtime DLLs beside them, Wine (like Windows) refuses to start
# the programs, so everything is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery run the cross-built programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-emulator.sh")

get_property(_vl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _vl_in_try_compile AND NOT VELLOOM_MINGW_BOOTSTRAP)
  set(_vl_deps "${CMAKE_BINARY_DIR}/mingw-deps")

  # nlohmann-json: an imported target over the host's headers alone.
  set(_vl_json_dir "${_vl_deps}/nlohmann_json")
  set(_vl_json_host_version /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
  if(NOT EXISTS "${_vl_json_dir}/nlohmann_jsonConfigVersion.cmake" AND EXISTS /usr/include/nlohmann/json.hpp
     AND EXISTS "${_vl_json_host_version}")
    file(MAKE_DIRECTORY "${_vl_deps}/include")
    if(NOT EXISTS "${_vl_deps}/include/nlohmann")
      file(CREATE_LINK /usr/include/nlohmann "${_vl_deps}/include/nlohmann" SYMBOLIC)
    endif()
    file(WRITE "${_vl_json_dir}/nlohmann_jsonConfig.cmake"
         "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
         "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
         "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
         "      INTERFACE_INCLUDE_DIRECTORIES \"${_vl_deps}/include\")\n"
         "endif()\n")
    # The version rule of the host's package applies (the headers are the same).
    file(WRITE "${_vl_json_dir}/nlohmann_jsonConfigVersion.cmake"
         "include(\"${_vl_json_host_version}\")\n")
  endif()
  if(NOT EXISTS "${nlohmann_json_DIR}/nlohmann_jsonConfig.cmake")
    set(nlohmann_json_DIR "${_vl_json_dir}" CACHE PATH "nlohmann-json package for the Windows build" FORCE)
  endif()

  # GoogleTest, built with this toolchain.
  set(_vl_gtest_config "${_vl_deps}/lib/cmake/GTest/GTestConfig.cmake")
  if(NOT EXISTS "${_vl_gtest_config}" AND EXISTS /usr/src/googletest/CMakeLists.txt)
    message(STATUS "Building GoogleTest for Windows into ${_vl_deps}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S /usr/src/googletest -B "${_vl_deps}/googletest-build" -G Ninja
                "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_FILE}" -DVELLOOM_MINGW_BOOTSTRAP=ON
                -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=${_vl_deps}" -DCMAKE_INSTALL_LIBDIR=lib
        RESULT_VARIABLE _vl_rc OUTPUT_QUIET)
    if(_vl_rc EQUAL 0)
      execute_process(COMMAND "${CMAKE_COMMAND}" --build "${_vl_deps}/googletest-build" --target install
                      RESULT_VARIABLE _vl_rc OUTPUT_QUIET)
    endif()
    if(NOT _vl_rc EQUAL 0)
      message(FATAL_ERROR "Building GoogleTest for Windows failed")
    endif()
  endif()
  if(EXISTS "${_vl_gtest_config}" AND NOT EXISTS "${GTest_DIR}/GTestConfig.cmake")
    set(GTest_DIR "${_vl_deps}/lib/cmake/GTest" CACHE PATH "GoogleTest package for the Windows build" FORCE)
  endif()
endif()
