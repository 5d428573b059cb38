# Turns a text file into a C++ source that defines one function returning
# the file's bytes as a std::string_view, stored as a byte array (so no
# character of the file needs escaping). Run with cmake -P and
#   -DINPUT=<file> -DOUTPUT=<.cpp> -DHEADER=<header declaring the function>
#   -DFUNCTION=<qualified function name>
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable in a diff.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${name} at build time; do not edit.\n"
     "#include <string_view>\n\n"
     "#include \"${HEADER}\"\n\n"
     "namespace {\n"
     "constexpr char kText[${size} + 1] = {\n    ${bytes}0};\n"
     "}  // namespace\n\n"
     "std::string_view ${FUNCTION}() { return {kText, ${size}}; }\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
