// fullrel3: solves a system of linear equations by full relaxation.
#include <csignal>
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
    // A file size limit must not kill the program halfway through the
    // report: the write then fails like one to a full disk, and that is
    // reported.
    std::signal(SIGXFSZ, SIG_IGN);
    console::start();
    runMenu();
  } catch (...) {
    return 0;
  }
  return 0;
}
