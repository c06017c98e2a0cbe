# Delay-import libraries for Windows DLLs that the installer needs only after
# its first line of output. A DLL linked through one is loaded when one of
# its functions is first called, not when the process starts; under Wine,
# WinHTTP alone brings user32, gdi32, ole32 and more, about a
# tenth of a second before the first byte. It also means these DLLs are
# looked up after main() has restricted the DLL search to System32.
#
# orvanto_delay_load(TARGET dll...) links TARGET against a delay-import
# library of each DLL, made from the exports of MinGW-w64's own import
# library, and the runtime's loader helper.
function(orvanto_delay_load target)
  find_program(ORVANTO_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  set(libraries)
  foreach(dll IN LISTS ARGN)
    set(import_lib ${CMAKE_FIND_ROOT_PATH}/lib/lib${dll}.a)
    if(NOT EXISTS ${import_lib})
      message(FATAL_ERROR "no import library ${import_lib} to delay-load ${dll}.dll")
    endif()
    set(delayed ${CMAKE_BINARY_DIR}/delay_load/lib${dll}_delayed.a)
    add_custom_command(
      OUTPUT ${delayed}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${ORVANTO_DLLTOOL} -DDLL=${dll}
              -DIMPORT_LIB=${import_lib} -DOUTPUT=${delayed}
              -P ${CMAKE_SOURCE_DIR}/cmake/make_delay_import_lib.cmake
      DEPENDS ${import_lib} ${CMAKE_SOURCE_DIR}/cmake/make_delay_import_lib.cmake
      COMMENT "Delay-import library for ${dll}.dll"
      VERBATIM)
    list(APPEND libraries ${delayed})
  endforeach()
  add_custom_target(${target}_delay_load DEPENDS ${libraries})
  add_dependencies(${target} ${target}_delay_load)
  # After the project's own libraries, which call into these DLLs, and before
  # the plain import libraries they name, so the delayed ones are taken.
  target_link_libraries(${target} PRIVATE ${libraries} delayimp)
endfunction()
