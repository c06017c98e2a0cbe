# The built-in settings, compiled into the program. Defaults point at the
# project's own publisher service and download nodes on loopback (tools/publisher),
# so a development build never reaches a public address.
set(ORVANTO_API_BASE "http://127.0.0.1:47180" CACHE STRING "Publisher service base address")
set(ORVANTO_SHOP_URL "http://127.0.0.1:47180/shop" CACHE STRING "Page where the newest installer is obtained")
set(ORVANTO_DOCS_URL "http://127.0.0.1:47180/docs" CACHE STRING "Client download and documentation page")
set(ORVANTO_WEB_PASSWORD "Orvanto@2026" CACHE STRING "Web console default password")
set(ORVANTO_DEFAULT_NODE_URL "http://127.0.0.1:47181/" CACHE STRING "Download node used when every listed node fails")
set(ORVANTO_DOWNLOAD_NODES
    "local-1|http://127.0.0.1:47181/|本地|本地演示节点;local-2|http://127.0.0.1:47182/|本地|本地备用节点"
    CACHE STRING "Download nodes, ID|URL|Region|Description entries separated by ';', in list order")
set(ORVANTO_PACKAGE_FILE "orvanto-server.zip" CACHE STRING "The package's file name on the download nodes")
set(ORVANTO_PACKAGE_SHA256 "" CACHE STRING "SHA-256 of the package, lower-case hex; empty only in development builds")
set(ORVANTO_PUBLIC_IP_ENDPOINTS
    "http://127.0.0.1:47180/ip/1;http://127.0.0.1:47180/ip/2;http://127.0.0.1:47180/ip/3;http://127.0.0.1:47180/ip/4"
    CACHE STRING "Four public address endpoints separated by ';', tried in order")
set(ORVANTO_DEBUG_CODE "ovt-dev8" CACHE STRING "Debug access code, exactly 8 characters")
set(ORVANTO_RELEASE OFF CACHE BOOL "A build meant for publication: placeholders and an empty digest are refused")

# Secret values are checked here but never printed.
string(LENGTH "${ORVANTO_DEBUG_CODE}" _code_length)
if(NOT _code_length EQUAL 8 OR NOT ORVANTO_DEBUG_CODE MATCHES "^[!-~]+$")
  message(FATAL_ERROR "ORVANTO_DEBUG_CODE must be exactly 8 printable ASCII characters (got ${_code_length} bytes).")
endif()

set(_endpoints "${ORVANTO_PUBLIC_IP_ENDPOINTS}")
list(LENGTH _endpoints _endpoint_count)
if(NOT _endpoint_count EQUAL 4)
  message(FATAL_ERROR "ORVANTO_PUBLIC_IP_ENDPOINTS must hold four URLs separated by ';'.")
endif()

if(NOT ORVANTO_PACKAGE_SHA256 STREQUAL "" AND NOT ORVANTO_PACKAGE_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "ORVANTO_PACKAGE_SHA256 must be 64 lower-case hexadecimal digits.")
endif()
string(LENGTH "${ORVANTO_PACKAGE_SHA256}" _digest_length)
if(NOT _digest_length EQUAL 0 AND NOT _digest_length EQUAL 64)
  message(FATAL_ERROR "ORVANTO_PACKAGE_SHA256 must be 64 lower-case hexadecimal digits.")
endif()

if(ORVANTO_RELEASE)
  if(_digest_length EQUAL 0)
    message(FATAL_ERROR "A release build needs ORVANTO_PACKAGE_SHA256: the installer runs programs from the package as administrator.")
  endif()
  foreach(_name ORVANTO_API_BASE ORVANTO_SHOP_URL ORVANTO_DOCS_URL ORVANTO_DEFAULT_NODE_URL
                ORVANTO_DOWNLOAD_NODES ORVANTO_PUBLIC_IP_ENDPOINTS)
    if("${${_name}}" MATCHES "\\.example([:/|;]|$)|127\\.0\\.0\\.1|localhost")
      message(FATAL_ERROR "${_name} still holds a placeholder or loopback address; set the publisher's real address.")
    endif()
  endforeach()
endif()

# A C++ string literal holding the value exactly.
function(orvanto_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

foreach(_name ORVANTO_API_BASE ORVANTO_SHOP_URL ORVANTO_DOCS_URL ORVANTO_WEB_PASSWORD
              ORVANTO_DEFAULT_NODE_URL ORVANTO_DOWNLOAD_NODES ORVANTO_PACKAGE_FILE
              ORVANTO_PACKAGE_SHA256 ORVANTO_DEBUG_CODE)
  orvanto_cxx_literal(${_name}_LITERAL "${${_name}}")
endforeach()
# The endpoint list arrives as a CMake list; the program splits it again.
orvanto_cxx_literal(ORVANTO_PUBLIC_IP_ENDPOINTS_LITERAL "${ORVANTO_PUBLIC_IP_ENDPOINTS}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/windows_installer/build_settings.h @ONLY)
