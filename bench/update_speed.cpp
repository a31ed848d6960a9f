// update_speed [ROWS [ROUNDS]]
//
// The update of a sparse step's rows (relax/sparse_update.h) alone: ROWS
// rows (default 10^6) in blocks of 256 as a step takes them, from products
// near b as a converging solve has them, by the plain twin and by the lane
// kernel where the machine has one, ROUNDS rounds (default 20) taking
// turns; prints the median time per row of each and their ratio, after
// checking that both give the same bits. Needs no benchmark library, so
// that a cross build (and qemu) can run it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "relax/sparse_update.h"

namespace {

constexpr std::size_t kBlock = 256;

struct Rows {
  std::vector<double> b, product, diagonal, x, residual, corrected;
};

// Every block of `rows` by `kernel` (null: the plain twin); the seconds.
double secondsOfUpdate(fullrel3::UpdateKernel kernel, Rows& rows, double omega) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = rows.b.size();
  bool finite = true;
  for (std::size_t i = 0; i < n; i += kBlock) {
    const fullrel3::UpdateRows block{.b = rows.b.data() + i,
                                     .product = rows.product.data() + i,
                                     .diagonal = rows.diagonal.data() + i,
                                     .x = rows.x.data() + i,
                                     .omega = omega,
                                     .count = std::min(kBlock, n - i)};
    finite &=
        fullrel3::updateRows(kernel, block, rows.residual.data() + i, rows.corrected.data() + i);
  }
  if (!finite) std::fprintf(stderr, "update_speed: a value not finite\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (n == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: update_speed [ROWS [ROUNDS]]\n");
    return 2;
  }
  // b of ones, the diagonal of a shifted Laplacian, x near b over it and
  // products a little off b, as after a few steps.
  Rows rows{std::vector<double>(n, 1.0), std::vector<double>(n), std::vector<double>(n, 4.1),
            std::vector<double>(n),      std::vector<double>(n), std::vector<double>(n)};
  std::uint64_t state = 26;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double off = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
    rows.product[i] = 1.0 + off * 0x1p-10;
    rows.x[i] = 1.0 / 4.1 + off * 0x1p-6;
  }
  const fullrel3::UpdateKernel lanes = fullrel3::updateKernelOfMachine();
  for (double omega : {1.0, 0.8}) {
    std::vector<double> plain_seconds, lane_seconds;
    for (int round = 0; round < rounds; ++round) {
      plain_seconds.push_back(secondsOfUpdate(nullptr, rows, omega));
      if (!lanes) continue;
      const std::vector<double> r = rows.residual, c = rows.corrected;
      lane_seconds.push_back(secondsOfUpdate(lanes, rows, omega));
      if (std::memcmp(r.data(), rows.residual.data(), n * sizeof(double)) != 0 ||
          std::memcmp(c.data(), rows.corrected.data(), n * sizeof(double)) != 0) {
        std::fprintf(stderr, "update_speed: the lanes and the plain twin differ\n");
        return 1;
      }
    }
    const double plain = median(plain_seconds) / static_cast<double>(n) * 1e9;
    std::printf("omega %g: plain %.2f ns a row", omega, plain);
    if (lanes) {
      const double lane = median(lane_seconds) / static_cast<double>(n) * 1e9;
      std::printf(", lanes %.2f ns a row (%.2fx)", lane, plain / lane);
    }
    std::printf("\n");
  }
  return 0;
}
