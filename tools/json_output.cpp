// Checked writes: fwrite, fflush and fclose can each be the one that reports a full disk.
#include "tools/json_output.h"

#include <cerrno>
#include <cstring>

TJsonOutput::~TJsonOutput() {
  if (File && File != stdout) std::fclose(File);
}

bool TJsonOutput::Open(std::string& Error) {
  if (!Path) return true;
  if (ToStandardOutput()) {
    File = stdout;
    return true;
  }
  File = std::fopen(Path->c_str(), "w");
  if (File) return true;
  Error = "cannot write " + *Path + ": " + std::strerror(errno);
  return false;
}

bool TJsonOutput::Write(const nlohmann::json& Document, std::string& Error) {
  if (!Path) return true;
  // Invalid UTF-8 (a server name that did not decode) is replaced, not a reason to throw.
  const std::string Text = Document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  errno = 0;
  bool Written = std::fwrite(Text.data(), 1, Text.size(), File) == Text.size();
  Written = std::fflush(File) == 0 && Written;
  if (File != stdout) Written = std::fclose(File) == 0 && Written;
  const int Cause = errno;
  File = nullptr;
  if (Written) return true;
  Error = "cannot write " + (ToStandardOutput() ? std::string("the JSON to standard output") : *Path) + ": " +
          std::strerror(Cause ? Cause : EIO);
  return false;
}
