#include "app/cli.h"

#include <cstring>

#ifndef FULLREL3_VERSION
#error "FULLREL3_VERSION is set by the build from the project version"
#endif

namespace {

// For the shell, in ASCII so that it reads the same under every locale.
constexpr char kUsage[] =
    "Usage: fullrel3 [--help | --version]\n"
    "\n"
    "Solves a system of linear equations A*x = b by full relaxation (Jacobi's\n"
    "iteration in residual form) from a one-key menu on the text console.\n"
    "\n"
    "Keys at the menu:\n"
    "  1    load the system from a data file; its name (at most 19 characters)\n"
    "       is typed at the prompt and ended with Enter\n"
    "  2    set the tolerance (default 1e-07)\n"
    "  3    set the step limit (default 10000)\n"
    "  4    solve, show the steps and the solution, write result.txt\n"
    "  Esc  quit\n"
    "After a load or a solve any key returns to the menu.\n"
    "\n"
    "The data file holds the order n (1 to 32766) and then the n x (n + 1)\n"
    "augmented matrix [A | b] row by row, items separated by any whitespace:\n"
    "  3\n"
    "  10  1  1  12\n"
    "   2 10  1  13\n"
    "   2  2 10  14\n"
    "\n"
    "result.txt, in the current directory, holds the report of the last solve\n"
    "in code page 866 with CR LF line ends; on a UTF-8 system read it with\n"
    "  iconv -f CP866 -t UTF-8 result.txt\n"
    "\n"
    "Environment: the locale (LC_ALL, LC_CTYPE, LANG) decides the screen's\n"
    "text, UTF-8 under a UTF-8 locale and code page 866 otherwise. When\n"
    "standard input is not a terminal every byte is one key and the prompts\n"
    "take whole lines, so a session can be scripted:\n"
    "  printf '1system3.txt\\nk4k\\033' | fullrel3\n"
    "\n"
    "Options:\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "See fullrel3(1).\n";

}  // namespace

const char* programVersion() { return FULLREL3_VERSION; }

int handleCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc <= 1) return -1;
  if (argc == 2) {
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0) {
      std::fputs(kUsage, out);
      return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::fprintf(out, "fullrel3 %s\n", programVersion());
      return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
    }
  }
  if (argc == 2)
    std::fprintf(err, "fullrel3: unrecognized argument '%s'\n\n", argv[1]);
  else
    std::fputs("fullrel3: at most one argument\n\n", err);
  std::fputs(kUsage, err);
  return 2;
}
