// The command line: no argument runs the menu session; --help and --version
// answer the shell; `[OPTIONS] FILE` runs the batch mode (app/batch.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"

// The version, from the project's CMake version.
const char* programVersion();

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

// Answers --help and --version (on `out`) and a usage error (a line naming
// it on standard error, status 2); returns the exit status.
int answerShell(const CommandLine& c, std::FILE* out);
