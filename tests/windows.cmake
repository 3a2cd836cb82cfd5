# The core tests of the Windows program, cross-built with GoogleTest from Debian's googletest
# sources and run through Wine (CMAKE_CROSSCOMPILING_EMULATOR). The tests of tankbots' code stay
# with the Linux build, as tankbots does.
set(BC_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
add_library(bc_gtest STATIC ${BC_GTEST_SOURCE}/src/gtest-all.cc ${BC_GTEST_SOURCE}/src/gtest_main.cc)
target_include_directories(bc_gtest SYSTEM PUBLIC ${BC_GTEST_SOURCE}/include PRIVATE ${BC_GTEST_SOURCE})
target_link_libraries(bc_gtest PUBLIC Threads::Threads)

set(BC_WINDOWS_CORE_TESTS client_table_test.cpp connections_test.cpp hit_resolution_test.cpp listener_test.cpp
                           lock_test.cpp protections_test.cpp session_test.cpp
                           text_test.cpp watchdog_test.cpp windows/socket_errors_test.cpp wire_format_test.cpp)
list(TRANSFORM BC_WINDOWS_CORE_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/core/)
add_executable(core_tests ${BC_WINDOWS_CORE_TESTS} core/loopback.cpp)
target_link_libraries(core_tests PRIVATE brindlecart_supervision bc_gtest)
target_include_directories(core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
bc_warnings(core_tests)
add_test(NAME core_tests_under_wine COMMAND core_tests)
set_tests_properties(core_tests_under_wine PROPERTIES TIMEOUT 600)

# Reads the running server's window layout back for the end-to-end test of its scaling.
add_executable(window_layout windows/window_layout.cpp)
target_link_libraries(window_layout PRIVATE user32 gdi32)
bc_warnings(window_layout)

# Stands in for netsh.exe in the Wine prefix of tests/package-check-windows, to record the firewall
# commands the installer and the uninstaller run.
add_executable(record_command windows/record_command.cpp)
bc_warnings(record_command)
