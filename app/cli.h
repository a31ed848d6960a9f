// The command line: no argument runs the menu session; --help and --version
// answer the shell; `[OPTIONS] FILE` runs the batch mode (app/batch.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The version, from the project's CMake version.
const char* programVersion();

// What a batch run is asked to do.
struct BatchSettings {
  std::string file;  // the data file; "-" is the standard input
  double sigma = 1e-07;
  std::int32_t max_step = 10000;
  std::string report = "result.txt";
  bool write_report = true;
  enum class Output { kScreen, kQuiet, kJson } output = Output::kScreen;
  bool monitor = false;
  std::string history;  // the CSV of the norms; empty: none
  int threads = 0;      // 0: the processors the process may use
};

// What the arguments ask for.
struct CommandLine {
  enum class Action { kMenu, kHelp, kVersion, kBatch, kUsageError } action;
  BatchSettings batch;  // kBatch
  std::string error;    // kUsageError: the one line that names the fault
};

// Reads the arguments after the program's name (file names as the file
// system takes them). Values are read by the menu's own number reader, but
// the whole argument must be one number in range.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The arguments after the program's name: as given on POSIX, from the wide
// command line in UTF-8 on Windows (cli_posix.cpp, cli_win.cpp).
std::vector<std::string> programArguments(int argc, char** argv);

// Handles the arguments. Returns -1 when there are none (the menu session
// runs, exactly as without this function), otherwise the exit status: of
// --help and --version (on `out`), of a usage error (a line naming it on
// standard error, status 2), or of the batch run.
int handleCommandLine(const std::vector<std::string>& args, std::FILE* out);
