// fullrel3: solves a system of linear equations by full relaxation.
#include "app/frontend.h"
#include "console/console.h"

int main() {
  console::start();
  runMenu();
  return 0;
}
