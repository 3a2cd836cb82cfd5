# The resources every Windows program we ship carries, compiled by windres from the sources here:
# the icon (an .ico made at build time from the SVG the Linux packages use, at the sizes Explorer,
# the taskbar and the Start menu ask for), the version information that Explorer's Details tab, Task
# Manager and the firewall's prompt show, and the manifest (visual styles through the version 6
# common controls, per-monitor DPI awareness, asInvoker, Windows 10 and 11 as supported systems).
#   bc_windows_resources(TARGET "File description")
# The manifest sets no active code page: the beacon sends the name in the system's ANSI code page.
enable_language(RC)
find_program(BC_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BC_ICOTOOL icotool REQUIRED)  # Debian's icoutils
set(BC_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# The icon, made once for all programs: PNGs rendered from the SVG, the 256-pixel one stored as PNG
# (as Windows reads it since Vista), the others as bitmaps for the older readers of small icons.
set(BC_ICON_SVG ${PROJECT_SOURCE_DIR}/shell/desktop/brindlecart-server.svg)
set(BC_ICON ${PROJECT_BINARY_DIR}/resources/brindlecart-server.ico)
set(bc_icon_pngs)
foreach(size 16 24 32 48 256)
  set(png ${PROJECT_BINARY_DIR}/resources/icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources
    COMMAND ${BC_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${BC_ICON_SVG}
    DEPENDS ${BC_ICON_SVG} VERBATIM)
  list(APPEND bc_icon_pngs ${png})
endforeach()
list(POP_BACK bc_icon_pngs bc_icon_256)
add_custom_command(OUTPUT ${BC_ICON}
  COMMAND ${BC_ICOTOOL} --create --output ${BC_ICON} ${bc_icon_pngs} --raw=${bc_icon_256}
  DEPENDS ${bc_icon_pngs} ${bc_icon_256} VERBATIM)
add_custom_target(windows_icon DEPENDS ${BC_ICON})

# The company and the copyright as LICENSE has them: "Copyright (c) YEAR HOLDER".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE bc_copyright LIMIT_COUNT 1 REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" BC_COMPANY "${bc_copyright}")
if(bc_copyright STREQUAL "" OR BC_COMPANY STREQUAL bc_copyright)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" to take the company from")
endif()
set(BC_COPYRIGHT "${bc_copyright}")
set(BC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
set(BC_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)

# Compiles the resources of TARGET (an executable) into it, its version information naming it with
# DESCRIPTION.
function(bc_windows_resources target description)
  set(BC_FILE_DESCRIPTION "${description}")
  set(BC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(BC_INTERNAL_NAME ${target})
  set(BC_MANIFEST_NAME "Brindlecart.${target}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(BC_MANIFEST ${dir}/program.manifest)
  configure_file(${BC_WINDOWS_RESOURCES_DIR}/program.manifest.in ${dir}/program.manifest @ONLY)
  configure_file(${BC_WINDOWS_RESOURCES_DIR}/program.rc.in ${dir}/program.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/program.rc INPUT ${dir}/program.rc.in)
  target_sources(${target} PRIVATE ${dir}/program.rc)
  set_source_files_properties(${dir}/program.rc PROPERTIES
    OBJECT_DEPENDS "${BC_ICON};${dir}/program.manifest")
  add_dependencies(${target} windows_icon)
endfunction()
