// Stands in for a system program in a test's Wine prefix (the installer's netsh.exe): appends the
// command line it was started with, in UTF-8, as one line to the file that BC_COMMAND_LOG names,
// and ends with exit code 0, as the program it replaces does when it has done its work. Exit code 1
// if it could not write the line.
#include <windows.h>

#include <string>

int main() {
  wchar_t Log[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"BC_COMMAND_LOG", Log, MAX_PATH) == 0) return 1;
  const wchar_t* Line = ::GetCommandLineW();
  const int Length = ::WideCharToMultiByte(CP_UTF8, 0, Line, -1, nullptr, 0, nullptr, nullptr);
  std::string Text(static_cast<std::size_t>(Length > 0 ? Length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Line, -1, Text.data(), Length, nullptr, nullptr);
  Text += '\n';
  const HANDLE File = ::CreateFileW(Log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return 1;
  DWORD Written = 0;
  const BOOL Ok = ::WriteFile(File, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  ::CloseHandle(File);
  return Ok && Written == Text.size() ? 0 : 1;
}
