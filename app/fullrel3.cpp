// fullrel3: solves a system of linear equations by full relaxation.
#include <cstdio>

#include "app/cli.h"
#include "app/frontend.h"
#include "console/console.h"
#include "matrix/errorsink.h"

int main(int argc, char** argv) {
  // The library's lines are part of the program's screens and outputs.
  tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  // Nothing may end the run by an exception: the menu catches what its
  // commands raise, and this what the rest does.
  try {
    // Without arguments the menu session runs; with them the shell's
    // questions are answered or the batch mode runs.
    if (int status = handleCommandLine(programArguments(argc, argv), stdout); status >= 0)
      return status;
    console::start();
    runMenu();
  } catch (...) {
    return 0;
  }
  return 0;
}
