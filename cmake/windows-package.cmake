# The Windows program's packages, from `cpack` in the cross-built folder (or the `package` target):
# brindlecart-server-VERSION-win64.zip (unzip and run) and brindlecart-server-VERSION-win64.exe, an
# NSIS installer (Debian's nsis) with Start-menu entries for the window program and the dedicated
# server, and an uninstaller.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME brindlecart-server)
# The installer's publisher (Apps, and the uninstall entry) is the company of the programs' version
# information: the holder in LICENSE (cmake/copyright.cmake).
set(CPACK_PACKAGE_VENDOR "${BC_COMPANY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of the Brindlecart LAN tank game")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_ZIP_COMPONENT_INSTALL OFF)
# The zip unpacks into a folder of its own name, the installer into the folder it picks.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/windows-cpack-options.cmake)
set(CPACK_STRIP_FILES ON)
# The licence beside the program, and shown by the installer before it installs.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_PACKAGE_INSTALL_DIRECTORY "Brindlecart server")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Brindlecart server")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for the 64-bit program: it writes to the 64-bit Program Files and registry
# view, and runs on a 64-bit Wine with no 32-bit support.
# The Start-menu folder is the product's name, not NSIS's default (the installer's name, with the
# version), so that it stays the same from one version to the next.
set(CPACK_NSIS_DEFINES "Target amd64-unicode\n  !define MUI_STARTMENUPAGE_DEFAULTFOLDER \"Brindlecart server\"")
set(CPACK_NSIS_DISPLAY_NAME "Brindlecart server")
set(CPACK_NSIS_PACKAGE_NAME "Brindlecart server ${PROJECT_VERSION}")
# The Start-menu entry runs the server; the uninstaller takes it away again.
set(CPACK_PACKAGE_EXECUTABLES brindlecart-server "Brindlecart server")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)  # the programs lie in the installed folder itself
set(CPACK_NSIS_INSTALLED_ICON_NAME brindlecart-server.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The installer in the program's icon, drawn sharp at the screen's scale.
set(CPACK_NSIS_MUI_ICON ${BC_ICON})
set(CPACK_NSIS_MUI_UNIICON ${BC_ICON})
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The NSIS commands below go into the script as written here, quotes and backslashes included.
set(CPACK_VERBATIM_VARIABLES ON)

# The firewall. Left to Windows, the first Start brings a prompt that a LAN party's players often
# answer wrongly or never see, a dismissed prompt leaves a block rule, and a rule is tied to the
# program's path. So the installer allows each installed program in on private networks (TCP on the
# game port; UDP by program, as the prompt's own rule does), and the uninstaller takes the rules
# away. Public networks stay closed: a game server has no business answering strangers on a café's
# or a hotel's network. Each rule is deleted by its name before it is added, so that installing
# again, to the same folder or another, leaves one rule of each and none for an old path.
set(BC_FIREWALL_PROGRAMS "brindlecart-server.exe=Brindlecart server"
                         "brindlecart-dedicated.exe=Brindlecart dedicated server")
set(bc_netsh "nsExec::ExecToLog '\"$SYSDIR\\netsh.exe\" advfirewall firewall")
set(bc_firewall_install "")
set(bc_firewall_uninstall "")
foreach(entry ${BC_FIREWALL_PROGRAMS})
  string(REGEX REPLACE "=.*" "" exe "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" label "${entry}")
  foreach(protocol TCP UDP)
    set(rule "name=\"${label} (${protocol})\"")
    set(port "")
    if(protocol STREQUAL "TCP")
      set(port " localport=65432")
    endif()
    string(APPEND bc_firewall_install
      "  ${bc_netsh} delete rule ${rule}'\n  Pop $0\n"
      "  ${bc_netsh} add rule ${rule} dir=in action=allow program=\"$INSTDIR\\${exe}\" enable=yes "
      "profile=private protocol=${protocol}${port}'\n  Pop $0\n")
    string(APPEND bc_firewall_uninstall "  ${bc_netsh} delete rule ${rule}'\n  Pop $0\n")
  endforeach()
endforeach()
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${bc_firewall_install}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${bc_firewall_uninstall}")

# The dedicated server's Start-menu entry opens it in a console that stays open once it has ended
# (cmd /k), so that its last lines (a second copy refused, a port taken) stay to be read. cmd takes
# off the first and the last of the quotes, which leaves the path quoted whatever folder it is in.
# With CPACK_VERBATIM_VARIABLES these reach the script as written; $\" is NSIS's quote in a string.
set(BC_DEDICATED_LINK [[$SMPROGRAMS\$STARTMENU_FOLDER\Brindlecart dedicated server.lnk]])
set(BC_DEDICATED_EXE [[$INSTDIR\brindlecart-dedicated.exe]])
set(BC_NSIS_QUOTE [[$\"]])
set(CPACK_NSIS_CREATE_ICONS_EXTRA "CreateShortCut '${BC_DEDICATED_LINK}' '$SYSDIR\\cmd.exe' \
'/k ${BC_NSIS_QUOTE}${BC_NSIS_QUOTE}${BC_DEDICATED_EXE}${BC_NSIS_QUOTE}${BC_NSIS_QUOTE}' '${BC_DEDICATED_EXE}'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[Delete '$SMPROGRAMS\$MUI_TEMP\Brindlecart dedicated server.lnk']])
include(CPack)
