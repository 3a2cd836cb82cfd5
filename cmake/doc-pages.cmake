# The pages each package carries: its own page and what that page links and shows, and theirs in
# turn, laid out as in the tree so that every link and picture works where installed, and nothing
# beside them. packaging/doc-pages PAGE prints that set; tests/package-check and
# tests/package-check-windows hold each package to it.
#   brindlecart-server (.deb)  the README, the way in, and every page under it
#   brindlecart-dedicated      its own page: the headless server's, with the wire format's
#   the Windows zip and folder docs/windows.md, with the dedicated server's and the wire format's
set(BC_DOCS_WINDOW README.md bench/results.md docs/glossary.md docs/operators.md docs/protocol.md
    docs/reliability.md docs/tankbots.md docs/testing.md docs/windows.md docs/tankbots-watch.png
    docs/window.png docs/window-windows.png docs/window-windows-144dpi.png)
set(BC_DOCS_DEDICATED docs/operators.md docs/protocol.md)
set(BC_DOCS_WINDOWS docs/windows.md docs/operators.md docs/protocol.md docs/window-windows.png
    docs/window-windows-144dpi.png)

# Installs FILES (paths from the top of the tree) under DESTINATION, each in its own folder there.
#   bc_install_docs(DESTINATION [COMPONENT component] FILES...)
function(bc_install_docs destination)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  set(component)
  if(arg_COMPONENT)
    set(component COMPONENT ${arg_COMPONENT})
  endif()
  foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(folder ${file} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION ${destination}/${folder} ${component})
  endforeach()
endfunction()
