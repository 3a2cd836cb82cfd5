// What a program without a window reads and writes as text: its arguments and its standard error,
// as UTF-8 inside the program whatever the system's own code pages are.
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <string>
#include <string_view>
#include <vector>

// The program's arguments, the program's own name first, as UTF-8. Linux: argv as it is; Windows:
// the wide command line, since argv holds it in the ANSI code page, which loses what it cannot
// hold. Main thread.
std::vector<std::string> ProgramArguments(int Argc, char** Argv);

// Writes Utf8 to standard error at once, without buffering: the bytes as they are where the reader
// takes UTF-8 (a Linux terminal, a file, a pipe); a Windows console gets the text itself, since it
// shows bytes in its own OEM code page. A failed write is ignored. Thread safe; one writer at a time
// keeps lines whole.
void WriteStandardError(std::string_view Utf8);

#endif
