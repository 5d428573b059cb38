# A library of the core reaches no window toolkit, desktop service or HTTP
# engine: none of its undefined symbols is a GTK, GDK, GLib/GIO, WebKit,
# libsoup or libcurl function.
#   cmake -DNM=<nm> -DLIBRARY=<archive> -P no_toolkit_symbols.cmake
execute_process(COMMAND "${NM}" -u "${LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[ \n](gtk|gdk|g|webkit|jsc|soup|curl)_[A-Za-z0-9_]+" found "${symbols}")
if(found)
  list(REMOVE_DUPLICATES found)
  string(REPLACE "\n" "" found "${found}")
  message(FATAL_ERROR "${LIBRARY} uses: ${found}")
endif()
