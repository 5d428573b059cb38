# velloom_add_windows_resources(<target>): links the program's resources
# (icon group from icons/icon.ico, version information, manifest) into a
# Windows executable.
function(velloom_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  set(dir "${PROJECT_SOURCE_DIR}/src/resources")
  target_sources(${target} PRIVATE "${dir}/velloom.rc")
  set_property(SOURCE "${dir}/velloom.rc" APPEND PROPERTY OBJECT_DEPENDS
      "${PROJECT_SOURCE_DIR}/icons/icon.ico" "${dir}/velloom-client.manifest")
  # windres finds the files that the script names through its include folders.
  target_include_directories(${target} PRIVATE "$<$<COMPILE_LANGUAGE:RC>:${dir};${PROJECT_SOURCE_DIR}/icons>")
endfunction()
