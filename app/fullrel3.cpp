// fullrel3: solves a system of linear equations by full relaxation.
#include <cstdio>

#include "app/cli.h"
#include "app/frontend.h"
#include "console/console.h"

int main(int argc, char** argv) {
  // Nothing may end the run by an exception: the menu catches what its
  // commands raise, and this what the rest does.
  try {
    // Arguments are for the shell only: without any the menu session runs.
    if (int status = handleCommandLine(argc, argv, stdout, stderr); status >= 0) return status;
    console::start();
    runMenu();
  } catch (...) {
    return 0;
  }
  return 0;
}
