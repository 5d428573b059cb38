# Configures the project with one package hidden and checks that the
# configure stops and names it.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DHIDE=<pkg-config module>
#         -DEXPECT=<text the error must hold> -P hidden_package.cmake
#   cmake ... -DFIND_PACKAGE=<find_package name> ... (hidden through
#         CMAKE_DISABLE_FIND_PACKAGE_<name>)
foreach(v SOURCE_DIR WORK_DIR EXPECT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "hidden_package.cmake: ${v} not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/pkgconfig")

set(env_args)
set(cmake_args)
if(DEFINED HIDE)
  # A pkg-config search path holding every module of the system's except the
  # hidden one.
  execute_process(COMMAND pkg-config --variable pc_path pkg-config
                  OUTPUT_VARIABLE pc_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE ":" ";" pc_dirs "${pc_path}")
  set(seen_hidden FALSE)
  foreach(dir IN LISTS pc_dirs)
    file(GLOB pcs "${dir}/*.pc")
    foreach(pc IN LISTS pcs)
      get_filename_component(name "${pc}" NAME)
      if(name STREQUAL "${HIDE}.pc")
        set(seen_hidden TRUE)
      elseif(NOT EXISTS "${WORK_DIR}/pkgconfig/${name}")
        file(CREATE_LINK "${pc}" "${WORK_DIR}/pkgconfig/${name}" SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  if(NOT seen_hidden)
    message(FATAL_ERROR "hidden_package.cmake: ${HIDE}.pc is not installed, so hiding it shows nothing")
  endif()
  set(env_args "PKG_CONFIG_LIBDIR=${WORK_DIR}/pkgconfig" --unset=PKG_CONFIG_PATH)
endif()
if(DEFINED FIND_PACKAGE)
  set(cmake_args "-DCMAKE_DISABLE_FIND_PACKAGE_${FIND_PACKAGE}=ON")
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${env_args}
        "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
        -DVELLOOM_TESTS=ON -DVELLOOM_BENCH=ON ${cmake_args}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the configure succeeded although ${HIDE}${FIND_PACKAGE} was hidden:\n${out}")
endif()
# CMake wraps the lines of its error messages.
string(REGEX REPLACE "[ \t\r\n]+" " " err_text "${err}")
string(FIND "${err_text}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the configure failed without the expected message \"${EXPECT}\":\n${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "the configure stopped: ${EXPECT}")
