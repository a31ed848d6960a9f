// fullrel3: solves a system of linear equations by full relaxation.
#include <csignal>

#include "app/frontend.h"
#include "console/console.h"

int main() {
  // A file size limit must not kill the program halfway through the report:
  // the write then fails like one to a full disk, and that is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  console::start();
  runMenu();
  return 0;
}
