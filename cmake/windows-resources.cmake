# The resources every Windows program we ship carries, compiled by windres from the sources here:
# its icon (an .ico made at build time from an SVG, at the sizes Explorer, the taskbar and the Start
# menu ask for: the window program's from the one the Linux packages use), the version information that Explorer's Details tab, Task
# Manager and the firewall's prompt show, and the manifest (visual styles through the version 6
# common controls, per-monitor DPI awareness, asInvoker, Windows 10 and 11 as supported systems).
#   bc_windows_resources(TARGET "File description")
# The manifest sets no active code page: the beacon sends the name in the system's ANSI code page.
enable_language(RC)
find_program(BC_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BC_ICOTOOL icotool REQUIRED)  # Debian's icoutils
set(BC_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# An icon made from an SVG: PNGs rendered from it, the 256-pixel one stored as PNG (as Windows reads
# it since Vista), the others as bitmaps for the older readers of small icons.
#   bc_windows_icon(NAME SVG): ${PROJECT_BINARY_DIR}/resources/NAME.ico, and the target NAME_icon.
function(bc_windows_icon name svg)
  set(dir ${PROJECT_BINARY_DIR}/resources/${name})
  set(ico ${PROJECT_BINARY_DIR}/resources/${name}.ico)
  set(pngs)
  foreach(size 16 24 32 48 256)
    set(png ${dir}/icon-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${BC_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  list(POP_BACK pngs png_256)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${BC_ICOTOOL} --create --output ${ico} ${pngs} --raw=${png_256}
    DEPENDS ${pngs} ${png_256} VERBATIM)
  add_custom_target(${name}_icon DEPENDS ${ico})
endfunction()

# The window program's icon is the Linux packages' (its tank); the installer shows it too. The
# dedicated server has one of its own, the same tank on a slate ground with a console's prompt, so
# that its Start-menu entry, its console's taskbar button and its file are told apart from the
# window program's at a glance.
set(BC_ICON ${PROJECT_BINARY_DIR}/resources/brindlecart-server.ico)
bc_windows_icon(brindlecart-server ${PROJECT_SOURCE_DIR}/shell/desktop/brindlecart-server.svg)
bc_windows_icon(brindlecart-dedicated ${BC_WINDOWS_RESOURCES_DIR}/brindlecart-dedicated.svg)

# The company and the copyright as LICENSE has them.
include(${CMAKE_CURRENT_LIST_DIR}/copyright.cmake)
set(BC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
set(BC_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)

# Compiles the resources of TARGET (an executable) into it: the icon TARGET.ico made above, and
# its version information naming it with DESCRIPTION.
function(bc_windows_resources target description)
  set(BC_FILE_DESCRIPTION "${description}")
  set(BC_PROGRAM_ICON ${PROJECT_BINARY_DIR}/resources/${target}.ico)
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
    OBJECT_DEPENDS "${BC_PROGRAM_ICON};${dir}/program.manifest")
  add_dependencies(${target} ${target}_icon)
endfunction()
