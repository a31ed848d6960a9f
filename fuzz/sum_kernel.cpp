// The exact sum kernels against the extended chain on arbitrary products.
//
// Input: byte 0 the shape (rows n = 1 ... 20, a column or q = 2 ... 4
// columns), byte 1 the inner length p = 1 ... 48, then the elements of a
// (n x p) and b (p x q), row by row, each from a control byte and what it
// asks for:
//   0 ... 127   the next 8 bytes, a double's bits as they are;
//   128 ... 191 an element read before (the low 6 bits count back), moved
//               by -4 ... +3 units in the last place (next byte);
//   192 ... 223 1 + k 2^-52, 2^-53 + k 2^-66 and the like: a term next to a
//               tie of the rounding (next byte: k and which one);
//   224 ... 255 minus the running sum so far of the element's row times
//               the matching element of b's first column, over it: a term
//               that cancels the sum, moved by the next byte's units.
// Missing bytes read as 0. Every exact kernel the machine runs, on 1 and 3
// threads, must give the chain's bits for every element.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "matrix/product.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t next() { return i_ < n_ ? p_[i_++] : 0; }
  bool done() const { return i_ >= n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t i_ = 0;
};

double movedBy(double x, int units) {
  for (; units > 0; --units) x = std::nextafter(x, HUGE_VAL);
  for (; units < 0; ++units) x = std::nextafter(x, -HUGE_VAL);
  return x;
}

double nearTie(std::uint8_t control, std::uint8_t k) {
  const double sign = k & 0x80 ? -1.0 : 1.0;
  const double units = k & 0x0F;
  const int scale = static_cast<int>(control & 0x1F) * 64 - 1024;
  double x;
  switch ((k >> 4) & 7) {
    case 0:
      x = 1 + units * 0x1p-52;
      break;
    case 1:
      x = 0x1p-53 + units * 0x1p-66;
      break;
    case 2:
      x = 0x1p-53 - units * 0x1p-66;
      break;
    case 3:
      x = 1 + 0x1p-20 + units * 0x1p-52;
      break;
    case 4:
      x = 1 + units * 0x1p-32;
      break;
    case 5:
      x = 0x1.8p-53 + units * 0x1p-70;
      break;
    case 6:
      x = 1 - units * 0x1p-53;
      break;
    default:
      x = units;
      break;
  }
  return sign * std::ldexp(x, scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Bytes in(data, size);
  const std::uint8_t shape = in.next();
  const std::size_t n = 1 + (shape & 0x1F) % 20;
  const std::size_t q = shape & 0x80 ? 2 + (shape >> 5 & 3) % 3 : 1;
  const std::size_t p = 1 + in.next() % 48;

  std::vector<double> a(n * p), b(p * q);
  // b first, so that a's cancelling terms can use it.
  std::vector<double*> order;
  for (double& v : b) order.push_back(&v);
  for (double& v : a) order.push_back(&v);
  std::vector<double> seen;
  for (std::size_t e = 0; e < order.size(); ++e) {
    const std::uint8_t control = in.next();
    double v;
    if (control < 128) {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t{in.next()} << (8 * i);
      v = std::bit_cast<double>(bits);
    } else if (control < 192) {
      const std::size_t back = (control & 0x3F) + 1;
      const double from = seen.empty() ? 1.0 : seen[seen.size() - 1 - (back - 1) % seen.size()];
      v = movedBy(from, static_cast<int>(in.next() % 8) - 4);
    } else if (control < 224) {
      v = nearTie(control, in.next());
    } else if (e >= b.size()) {
      // Element (i, k) of a: minus row i's sum so far of a(i, j) b(j, 0).
      const std::size_t at = e - b.size(), i = at / p, k = at % p;
      double s = 0;
      for (std::size_t j = 0; j < k; ++j) s = tmatrix::roundedMulAdd(a[i * p + j], b[j * q], s);
      v = b[k * q] != 0 ? movedBy(-s / b[k * q], static_cast<int>(in.next() % 8) - 4) : -s;
    } else {
      v = 1.0;
    }
    *order[e] = v;
    seen.push_back(v);
  }

  std::vector<double> expected(n * q);
  tmatrix::setSumKernel(tmatrix::SumKernel::kExtendedChain);
  tmatrix::productPlain(a.data(), b.data(), expected.data(), n, p, q);
  tmatrix::setSumKernel(tmatrix::SumKernel::kExactSum);
  for (const tmatrix::ExactSumKernel* k : tmatrix::exactSumKernels()) {
    tmatrix::chooseExactSumKernel(k);
    for (unsigned workers : {1u, 3u}) {
      std::vector<double> got(n * q, 0.0);
      tmatrix::productFast(a.data(), b.data(), got.data(), n, p, q, workers);
      for (std::size_t i = 0; i < n * q; ++i)
        FUZZ_CHECK(
            std::bit_cast<std::uint64_t>(got[i]) == std::bit_cast<std::uint64_t>(expected[i]),
            "%s kernel, %zu x %zu by %zu x %zu, element %zu: %a instead of %a", k->name, n, p, p, q,
            i, got[i], expected[i]);
    }
  }
  tmatrix::chooseExactSumKernel(nullptr);
  tmatrix::setSumKernel(tmatrix::SumKernel::kAuto);
  return 0;
}
