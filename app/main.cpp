// fullrel3: solves a system of linear equations by full relaxation.
#include <cstdio>

#include "app/batch.h"
#include "app/cli.h"
#include "app/menu.h"
#include "console/console.h"
#include "matrix/errorsink.h"

int main(int argc, char** argv) {
  // The library's lines are part of the program's screens and outputs.
  tmatrix::setErrorSink(tmatrix::writeToStandardOutput);
  // Nothing may end the run by an exception: the menu catches what its
  // commands raise, and this what the rest does. A batch run that did not
  // finish never ends with status 0: with arguments there is no menu.
  const bool menu = argc <= 1;
  try {
    // Without arguments the menu session runs; with them the shell's
    // questions are answered or the batch mode runs.
    const CommandLine c = parseCommandLine(programArguments(argc, argv));
    switch (c.action) {
      case CommandLine::Action::kMenu:
        console::start();
        runMenu();
        return 0;
      case CommandLine::Action::kBatch:
        return runBatch(c.batch);
      default:
        return answerShell(c, stdout);
    }
  } catch (...) {
    if (menu) return 0;
    const Escaped e = escapedException();
    console::writeError("fullrel3: " + e.message + "\n");
    return e.status;
  }
}
