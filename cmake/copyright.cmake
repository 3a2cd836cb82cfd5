# The holder and the copyright line as LICENSE has them ("Copyright (c) YEAR HOLDER"), read once for
# every place that names them: the Windows programs' version information (CompanyName,
# LegalCopyright), the installer's publisher, the Debian packages' vendor and copyright file.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE bc_copyright LIMIT_COUNT 1 REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" BC_COMPANY "${bc_copyright}")
if(bc_copyright STREQUAL "" OR BC_COMPANY STREQUAL bc_copyright)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" to take the holder from")
endif()
set(BC_COPYRIGHT "${bc_copyright}")
