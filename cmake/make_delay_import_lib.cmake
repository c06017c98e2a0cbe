# cmake -DNM=... -DDLLTOOL=... -DDLL=name -DIMPORT_LIB=lib.a -DOUTPUT=out.a -P make_delay_import_lib.cmake
#
# Lists the functions that MinGW-w64's import library IMPORT_LIB exports
# (its "T" symbols, the import thunks) into a module definition, sorted so
# the result does not depend on the archive's order, and has dlltool make a
# delay-import library of DLL.dll from it.
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" thunks "${symbols}")
set(exports)
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
  list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
if(NOT exports)
  message(FATAL_ERROR "${IMPORT_LIB}: no exported functions found")
endif()
list(JOIN exports "\n  " lines)
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
file(WRITE ${OUTPUT}.def "LIBRARY ${DLL}.dll\nEXPORTS\n  ${lines}\n")
# dlltool names the library's internal symbols and members after the output
# path as given, so it is given the bare file name, run in its folder: no
# build directory gets into the symbols, and two builds in different
# directories give the same bytes.
get_filename_component(name ${OUTPUT} NAME)
execute_process(COMMAND ${DLLTOOL} --input-def ${name}.def --dllname ${DLL}.dll --output-delaylib ${name}
                WORKING_DIRECTORY ${directory}
                COMMAND_ERROR_IS_FATAL ANY)
