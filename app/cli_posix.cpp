/*
 * Copies the command-line arguments into strings of their own, byte for byte, and defines the
 * usage text specific to this system; the two share no state.
 */
#include "app/cli.h"

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Starting at 1 skips the program name in argv[0], so an argc of 0 or 1 gives an empty list.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// A const array at namespace scope has internal linkage by default; without this earlier extern
// declaration other source files could not link to it.
extern const char kUsageSystem[];
// Doubled backslashes print as one, so the printf example shows \n and \033 literally.
const char kUsageSystem[] =
    "result.txt holds the report of the last solve in code page 866 with CR LF\n"
    "line ends; on a UTF-8 system read it with\n"
    "  iconv -f CP866 -t UTF-8 result.txt\n"
    "\n"
    "Environment: the locale (LC_ALL, LC_CTYPE, LANG) decides the screen's\n"
    "text, UTF-8 under a UTF-8 locale and code page 866 otherwise; --json is\n"
    "ASCII under every locale. When standard input is not a terminal the menu\n"
    "takes every byte as one key and the prompts take whole lines, so even a\n"
    "menu session can be scripted:\n"
    "  printf '1system3.txt\\nk4k\\033' | fullrel3\n"
    "but a script is better served by the batch mode.\n"
    "\n"
    "Examples:\n"
    "  fullrel3 -q -t 1e-10 system3.txt\n"
    "  for f in *.txt; do fullrel3 -q -o \"${f%.txt}.out\" \"$f\" || echo \"$f: $?\"; done\n"
    "  fullrel3 --json --no-report system3.txt | jq '.steps, .solution'\n"
    "  fullrel3 -q --history=h.csv system3.txt\n"
    "  gnuplot -p -e \"set datafile separator ','; set logscale y;\n"
    "                plot 'h.csv' every ::1 with lines\"\n";
