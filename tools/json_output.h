// Where a sub-command's --json results go: a file, or standard output for "-". The file is opened
// before the run, so that a path that cannot be written fails at once, and every write is checked.
#ifndef TOOLS_JSON_OUTPUT_H
#define TOOLS_JSON_OUTPUT_H

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class TJsonOutput {
 public:
  // Path is the --json value; none means no JSON is wanted.
  explicit TJsonOutput(std::optional<std::string> APath) : Path(std::move(APath)) {}
  ~TJsonOutput();
  TJsonOutput(const TJsonOutput&) = delete;
  TJsonOutput& operator=(const TJsonOutput&) = delete;

  // Opens the file (creating or emptying it); false with Error set when it cannot be. True when no
  // JSON is wanted or it goes to standard output.
  bool Open(std::string& Error);
  // Whether the results go to standard output, so that the report for people must go elsewhere.
  bool ToStandardOutput() const { return Path && *Path == "-"; }
  // Where the report for people goes: standard error when the JSON takes standard output.
  std::FILE* ReportStream() const { return ToStandardOutput() ? stderr : stdout; }
  // Writes Document, one line, and closes the file; false with Error set when any of it failed
  // (a full disk, a closed pipe). True when no JSON is wanted. Once, after Open.
  bool Write(const nlohmann::json& Document, std::string& Error);

 private:
  std::optional<std::string> Path;
  std::FILE* File = nullptr;
};

#endif
