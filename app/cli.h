// The command line: the program takes no arguments but answers the shell's
// two usual questions, --help and --version.
#pragma once

#include <cstdio>

// The version, from the project's CMake version.
const char* programVersion();

// Handles the arguments. Returns -1 when there are none (the menu session
// runs, exactly as without this function), otherwise the exit status after
// writing the usage or the version: 0 for --help and --version on `out`, 2
// for anything else, the usage then going to `err`.
int handleCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);
