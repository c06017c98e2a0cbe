# Writes the SHA-256 of ZIP into the C++ header OUT, touching OUT only when
# the digest changed so an unchanged bundle rebuilds nothing.
file(SHA256 "${ZIP}" digest)
set(text "// Generated from the demo bundle at build time. Do not edit.\n#pragma once\nnamespace orvanto {\ninline constexpr char kDemoBundleSha256[] = \"${digest}\";\n}  // namespace orvanto\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
