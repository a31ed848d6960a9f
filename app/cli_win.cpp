// Windows hands main() its arguments in the ANSI code page, which cannot
// name every file: they are taken from the C runtime's wide arguments
// instead (split from the command line by the same rules), in UTF-8 as the
// file layer takes names. The runtime's own function keeps the program to
// the system DLLs every Windows has.
#include <windows.h>

#include "app/cli.h"

// msvcrt.dll's wide counterpart of the arguments main() gets.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, int* startup);

namespace {

std::string utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the terminating NUL
  return s;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  int startup = 0;
  if (__wgetmainargs(&count, &wide, &env, 0, &startup) != 0 || wide == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  return args;
}

extern const char kUsageSystem[];
const char kUsageSystem[] =
    "result.txt holds the report of the last solve in code page 866 with CR LF\n"
    "line ends; a console shows it as it is after  chcp 866  (type result.txt).\n"
    "\n"
    "Text: a console window shows the program's Russian text in Unicode\n"
    "whatever its code page; output to a pipe or a file is in code page 866,\n"
    "except --json, which is ASCII. Names of files may hold any character. For\n"
    "scripts (cmd, PowerShell) use the batch mode.\n"
    "\n"
    "Examples:\n"
    "  fullrel3 -q -t 1e-10 system3.txt\n"
    "  for %f in (*.txt) do fullrel3 -q --report=%~nf.result %f\n"
    "  fullrel3 --json --no-report system3.txt > solution.json\n"
    "  fullrel3 -q --history=h.csv system3.txt   (step,residual: open it in a spreadsheet)\n";
