// Windows: the arguments from the wide command line, and a console written in UTF-16. A file or a
// pipe gets UTF-8, the bytes the Linux program writes: the code page a reader of a file would
// guess is not known here, and UTF-8 holds every name.
#include "platform/console.h"

#include <cstdio>

#include "platform/windows/win32_api.h"

std::vector<std::string> ProgramArguments(int Argc, char** Argv) {
  std::vector<std::string> Arguments;
  for (const std::wstring& Wide : win32::WideArguments()) Arguments.push_back(win32::Narrow(Wide, win32::CodePageUtf8));
  // The wide command line cannot be had only in a process that has none; argv is all there is then.
  if (Arguments.empty()) Arguments.assign(Argv, Argv + Argc);
  return Arguments;
}

void WriteStandardError(std::string_view Utf8) {
  if (win32::WriteErrorConsole(win32::Widen(Utf8, win32::CodePageUtf8))) return;
  // Text mode: a line ends in CR LF, as Windows tools expect of a file.
  std::fwrite(Utf8.data(), 1, Utf8.size(), stderr);
  std::fflush(stderr);
}
