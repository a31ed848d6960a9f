// Solves A·x = b by full relaxation with the fullrel3 library. The system
// (its order n, then the n × (n + 1) augmented matrix [A | b], numbers
// separated by whitespace) comes from the file named on the command line,
// or from standard input.
#include <fullrel3/matrix6.h>
#include <fullrel3/relax.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  // The library reports misuse with a numbered line ("TMatrix ERROR: #4")
  // and goes on; the line goes to standard error unless a sink of ours
  // takes it (tmatrix::setErrorSink).

  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1]);
    if (!file) {
      std::cerr << argv[1] << ": cannot be read\n";
      return 2;
    }
  }
  std::istream& in = argc > 1 ? file : std::cin;

  int n = 0;
  if (!(in >> n) || n < 1 || n > 32766) {
    std::cerr << "the order of the system must come first (1 to 32766)\n";
    return 2;
  }
  TMatrix<double> a_b(n, n + 1);  // 1-based: a_b(1, 1) is the top-left element
  a_b.readArray(in);              // the library's number reader, row by row
  if (in.fail()) {
    std::cerr << "the system needs " << n * (n + 1) << " numbers\n";
    return 2;
  }
  const TMatrix<double> a = a_b.getPart(1, 1, n, n);
  const TMatrix<double> b = a_b.getCol(n + 1);

  const fullrel3::SolveResult result = fullrel3::solveFullRelaxation(a, b, 1e-7, 10000);
  switch (result.status) {
    case fullrel3::SolveStatus::kConverged:
      std::cout << "converged in " << result.steps << " steps\n";
      break;
    case fullrel3::SolveStatus::kStepLimit:
      std::cout << "not converged in " << result.steps << " steps\n";
      break;
    case fullrel3::SolveStatus::kZeroDiagonal:
      std::cerr << "a(" << result.row << ", " << result.row << ") is zero\n";
      return 1;
    case fullrel3::SolveStatus::kDiverged:
      std::cerr << "the iteration diverged\n";
      return 1;
    case fullrel3::SolveStatus::kOutOfMemory:
      std::cerr << "out of memory\n";
      return 1;
    case fullrel3::SolveStatus::kInvalidShape:
      std::cerr << "a and b do not fit\n";
      return 1;
    default:  // the statuses of the solve with settings (stopped, refused)
      std::cerr << "not solved\n";
      return 1;
  }

  // x in the library's text layout: the size line, then one row per line,
  // each element in a field of 14 characters.
  std::cout << std::showpoint << result.x;
  // The residual b - A·x by the library's own (exact to the bit) arithmetic.
  const TMatrix<double> r = b - a * result.x;
  std::cout << "|b - A x|^2 = " << r % r << '\n';
  return 0;
}
