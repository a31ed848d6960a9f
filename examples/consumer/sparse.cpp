// Solves a sparse A·x = b by full relaxation with the fullrel3 library: A
// and b from Matrix Market files named on the command line, x written to
// standard output as a Matrix Market array.
#include <fullrel3/matrixmarket.h>
#include <fullrel3/sparse_solve.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sparse_app A.mtx b.mtx\n";
    return 2;
  }
  std::ifstream a_file(argv[1]), b_file(argv[2]);
  const auto a = fullrel3::readMatrixMarket(a_file, argv[1]);
  if (!a) {
    std::cerr << a.error.text() << '\n';  // "A.mtx:LINE:COL: why"
    return 2;
  }
  const auto b = fullrel3::readMatrixMarketVector(b_file, argv[2], a.value->order());
  if (!b) {
    std::cerr << b.error.text() << '\n';
    return 2;
  }
  const fullrel3::SparseSolveResult result =
      fullrel3::solveFullRelaxation(*a.value, *b.value, 1e-10, 100000);
  if (result.status != fullrel3::SolveStatus::kConverged) {
    std::cerr << "not solved: status " << static_cast<int>(result.status) << '\n';
    return 1;
  }
  std::cerr << a.value->nonzeros() << " entries, converged in " << result.steps << " steps\n";
  return fullrel3::writeMatrixMarket(std::cout, result.x, "converged") ? 0 : 1;
}
