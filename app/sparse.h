// Matrix Market systems in the batch mode: whether a data file is one, the
// matrix and its right-hand side read from their files, the solution on the
// console and in a Matrix Market file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "numtext/textstream.h"
#include "relax/sparse_solve.h"
#include "sparse/sparse.h"

// Whether the text `in` is about to read starts with a Matrix Market banner
// (a byte-order mark allowed before it). Takes nothing from `in`.
bool startsMatrixMarket(numtext::TextIn& in);

// A Matrix Market system, or why it was refused: `message` the whole line
// without the program's name; the file (A, or b when `in_rhs`), the line
// and the column (0 when none) and the text of the fault alone.
struct SparseSystem {
  std::optional<fullrel3::SparseMatrix> a;
  std::vector<double> b;
  std::string message;
  bool in_rhs = false;
  std::int64_t line = 0, column = 0;
  std::string text;
};

// Reads A from `in` (named `name` in messages) and b from the file
// `rhs_path` (named `rhs_name`).
SparseSystem readSparseSystem(numtext::TextIn& in, const std::string& name,
                              const std::string& rhs_path, const std::string& rhs_name);

// The comment line of a solution file: the program, its version, how the
// solve ended and its steps.
std::string solutionComment(fullrel3::SolveStatus status, std::int32_t steps);

// The file of --solution: opened before the load, as the report is, and
// taking the place of the old file only once written whole; dropped (the
// old file as it was) when it is not written.
class SolutionFile {
 public:
  SolutionFile() = default;
  SolutionFile(const SolutionFile&) = delete;
  SolutionFile& operator=(const SolutionFile&) = delete;
  ~SolutionFile();

  // False, with the system's text in `reason`, when `path` cannot be written;
  // `to_output`: the standard output instead.
  bool open(const std::string& path, bool to_output, std::string& reason);
  bool isOpen() const;
  // x as a Matrix Market array file with the comment line `comment`; false,
  // with the system's text in `reason`, when it could not be written whole.
  bool write(const double* x, std::size_t n, const std::string& comment, std::string& reason);

 private:
  files::Replacement replacement_;
  bool open_ = false;
};
