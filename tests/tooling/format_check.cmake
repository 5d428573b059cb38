# scripts/check-format.sh on files written here: a formatted file passes, a
# deviating one is listed and fails the check, a missing one is an error.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P format_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(good "${WORK_DIR}/formatted.cpp")
set(bad "${WORK_DIR}/deviating.cpp")
file(WRITE "${good}" "#include <cstdio>\n\nint main() {\n  std::puts(\"formatted\");\n  return 0;\n}\n")
file(WRITE "${bad}" "#include <cstdio>\nint  main( ){std::puts(\"deviating\") ;return 0;}\n")
set(check "${SOURCE_DIR}/scripts/check-format.sh")

function(run_check expect_rc)
  execute_process(COMMAND bash "${check}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "check-format.sh ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(0 "${good}")
run_check(1 "${good}" "${bad}")
string(FIND "${out}" "${bad}:" bad_listed)
string(FIND "${out}" "${good}:" good_listed)
if(bad_listed EQUAL -1 OR NOT good_listed EQUAL -1)
  message(FATAL_ERROR "check-format.sh must list the deviating file and only it:\n${out}")
endif()
run_check(2 "${WORK_DIR}/missing.cpp")
file(REMOVE_RECURSE "${WORK_DIR}")
