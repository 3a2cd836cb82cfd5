# The Windows program's packages, from `cpack` in the cross-built folder (or the `package` target):
# brindlecart-server-VERSION-win64.zip (unzip and run) and brindlecart-server-VERSION-win64.exe, an
# NSIS installer (Debian's nsis) with Start-menu entries for the window program and the dedicated
# server, and an uninstaller.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME brindlecart-server)
set(CPACK_PACKAGE_VENDOR "Brindlecart")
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
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_DISPLAY_NAME "Brindlecart server")
set(CPACK_NSIS_PACKAGE_NAME "Brindlecart server ${PROJECT_VERSION}")
# The Start-menu entry runs the server; the uninstaller takes it away again.
set(CPACK_PACKAGE_EXECUTABLES brindlecart-server "Brindlecart server")
# Where the entry finds it: the installed folder itself, not CPack's default bin/.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME brindlecart-server.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The dedicated server's Start-menu entry opens it in a console that stays open once it has ended
# (cmd /k), so that its last lines (a second copy refused, a port taken) stay to be read. cmd takes
# off the first and the last of the quotes, which leaves the path quoted whatever folder it is in.
# CPack writes these into CPackConfig.cmake as they are, which reads them as quoted strings again:
# hence each \ twice over, in brackets (no escapes of their own), and NSIS's $\" for a quote.
set(BC_DEDICATED_LINK [[$SMPROGRAMS\\$STARTMENU_FOLDER\\Brindlecart dedicated server.lnk]])
set(BC_DEDICATED_EXE [[$INSTDIR\\brindlecart-dedicated.exe]])
set(BC_NSIS_QUOTE [[$\\\"]])
set(CPACK_NSIS_CREATE_ICONS_EXTRA "CreateShortCut '${BC_DEDICATED_LINK}' '$SYSDIR\\\\cmd.exe' \
'/k ${BC_NSIS_QUOTE}${BC_NSIS_QUOTE}${BC_DEDICATED_EXE}${BC_NSIS_QUOTE}${BC_NSIS_QUOTE}' '${BC_DEDICATED_EXE}'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[Delete '$SMPROGRAMS\\$MUI_TEMP\\Brindlecart dedicated server.lnk']])
include(CPack)
