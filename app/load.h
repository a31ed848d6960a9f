// Loading the system [A | b] from its data file: the menu's reading (key 1),
// which takes what the file gives, and the batch mode's strict one, which
// refuses a file that is not one whole system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/matrix6.h"
#include "numtext/textstream.h"

// Reads the order n and the n × (n + 1) elements from a data file into a_b
// and echoes the loaded matrix. Given `file` (in_file itself, opened from
// the file system), a long read shows on a terminal how far it has come.
// False, with a_b as it was and nothing echoed, when reading the file
// failed (a device error, not its end).
bool readSystem(numtext::TextIn& in_file, TMatrix<double>& a_b, numtext::TextOut& echo,
                numtext::TextFileIn* file = nullptr);

// How a strict read went.
struct StrictRead {
  enum class Outcome { kLoaded, kBadData, kOutOfMemory };
  Outcome outcome = Outcome::kLoaded;
  // The line that names the fault, such as "sys.txt:3:7: '1,5' is not a
  // number (element 2 of row 2)"; empty when memory was refused (the
  // library has written its line).
  std::string message;
  int order = 0;  // the order read, 0 before one is
  // The fault alone, without the name and the place, and where the item
  // at fault begins (line and column from 1; 0 for a fault of the whole
  // file: empty, too short, a read error).
  std::string text;
  std::uint64_t line = 0, column = 0;
};

// Reads the system from `in` strictly into a_b: the order, a decimal (or
// 0x hex) integer from 1 to 32766, then n x (n + 1) elements, each item
// whole a number of the menu's reader in the double's range (so every
// element has the bits the menu gives it), then nothing but whitespace.
// `name` is the file's name as messages show it. `file_bytes`, when known
// (>= 0), is the file's size, and the matrix is made first when the file
// can hold its elements. Otherwise (a pipe, or a file too short for its
// order) the elements are kept row by row as they arrive, and the matrix is
// made once they are all there: a short text is refused before it is.
StrictRead readSystemStrictly(numtext::TextIn& in, const std::string& name, TMatrix<double>& a_b,
                              std::int64_t file_bytes = -1);

// Reads exactly `count` numbers from `in` strictly into `values` (the
// starting approximation of --x0): each item whole a number of the menu's
// reader in the double's range, then nothing but whitespace.
StrictRead readNumbersStrictly(numtext::TextIn& in, const std::string& name,
                               std::vector<double>& values, std::size_t count);
