// extended_check OP COUNT [THREADS [SEED]]
//
// The long run of the software extended type against the x87: COUNT
// operations OP (add, sub, mul, div, sqrt, conv: to and from double and
// integers and the comparisons) on the operands of the unit tests
// (tests/support/extended_cases.h), split over THREADS threads; every result
// compared bit for bit, as 64 bits and rounded to double. Prints the count,
// the mismatches (the first few in full) and the time; exits 1 on any
// mismatch. `extended_check speed` times each operation alone instead.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extended/extended.h"
#include "tests/support/extended_cases.h"

#if !EXTENDED_HAS_X87
int main() {
  std::fprintf(stderr, "extended_check needs the x87 (long double of 64 bits)\n");
  return 2;
}
#else

namespace {

using extended::SoftExtended;
using extended_cases::Rng;

using extended_cases::hardware;
using extended_cases::same;
using extended_cases::soft;

// The software result against the x87's, bit for bit (NaNs alike).
bool sameBits(SoftExtended a, long double h) { return same(a, soft(h)); }
bool sameBits(double a, double b) { return same(a, b); }

enum Op { kAdd, kSub, kMul, kDiv, kSqrt, kConv };

// One checked operation; true when soft and x87 agree.
bool checkOne(Op op, Rng& r, std::string* report) {
  SoftExtended a, b;
  extended_cases::checkOperands(r, op == kSqrt, a, b);
  const long double ha = hardware(a), hb = hardware(b);
  SoftExtended s;
  long double h = 0;
  switch (op) {
    case kAdd:
      s = a + b, h = ha + hb;
      break;
    case kSub:
      s = a - b, h = ha - hb;
      break;
    case kMul:
      s = a * b, h = ha * hb;
      break;
    case kDiv:
      s = a / b, h = ha / hb;
      break;
    case kSqrt:
      s = SoftExtended::sqrt(a), h = std::sqrt(ha);
      break;
    case kConv: {
      const double d = static_cast<double>(ha);
      const auto n = static_cast<std::int64_t>(r.next()) >> r.below(64);
      const std::uint64_t u = r.next() >> r.below(64);
      bool ok = sameBits(static_cast<double>(a), d) && sameBits(SoftExtended(d), d) &&
                sameBits(SoftExtended(n), static_cast<long double>(n)) &&
                sameBits(SoftExtended(u), static_cast<long double>(u)) && (a < b) == (ha < hb) &&
                (a <= b) == (ha <= hb) && (a == b) == (ha == hb);
      if (!ok && report) {
        char text[160];
        std::snprintf(text, sizeof text, "conv %04x:%016" PRIx64 " %04x:%016" PRIx64 " %" PRId64,
                      a.signExponent(), a.significand(), b.signExponent(), b.significand(), n);
        *report = text;
      }
      return ok;
    }
  }
  const bool ok = sameBits(s, h) && sameBits(static_cast<double>(s), static_cast<double>(h));
  if (!ok && report) {
    char text[160];
    std::snprintf(text, sizeof text, "op %d on %04x:%016" PRIx64 " %04x:%016" PRIx64, op,
                  a.signExponent(), a.significand(), b.signExponent(), b.significand());
    *report = text;
  }
  return ok;
}

// Times each soft operation and its x87 counterpart over an array of
// operands from the cases, in ns per operation.
void speed() {
  constexpr int kN = 1 << 16;
  constexpr int kRounds = 200;
  std::vector<SoftExtended> a(kN), b(kN), out(kN);
  std::vector<long double> ha(kN), hb(kN), hout(kN);
  Rng r{1};
  for (int i = 0; i < kN; ++i) {
    // Finite, non-zero doubles, as the program meets them.
    double x, y;
    do {
      x = static_cast<double>(extended_cases::operand(r));
      y = static_cast<double>(extended_cases::partner(r, SoftExtended(x)));
    } while (!std::isfinite(x) || !std::isfinite(y) || x == 0 || y == 0);
    a[i] = SoftExtended(std::fabs(x)), b[i] = SoftExtended(y);
    ha[i] = std::fabs(x), hb[i] = y;
  }
  auto time = [&](const char* name, auto&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      body();
      asm volatile("" ::: "memory");  // the stores of every round happen
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%-14s %6.2f ns\n", name,
                std::chrono::duration<double, std::nano>(t1 - t0).count() / (kRounds * kN));
  };
  time("soft add", [&] {
    for (int i = 0; i < kN; ++i) out[i] = a[i] + b[i];
  });
  time("x87 add", [&] {
    for (int i = 0; i < kN; ++i) hout[i] = ha[i] + hb[i];
  });
  time("soft mul", [&] {
    for (int i = 0; i < kN; ++i) out[i] = a[i] * b[i];
  });
  time("x87 mul", [&] {
    for (int i = 0; i < kN; ++i) hout[i] = ha[i] * hb[i];
  });
  time("soft div", [&] {
    for (int i = 0; i < kN; ++i) out[i] = a[i] / b[i];
  });
  time("x87 div", [&] {
    for (int i = 0; i < kN; ++i) hout[i] = ha[i] / hb[i];
  });
  time("soft sqrt", [&] {
    for (int i = 0; i < kN; ++i) out[i] = SoftExtended::sqrt(a[i]);
  });
  time("x87 sqrt", [&] {
    for (int i = 0; i < kN; ++i) hout[i] = std::sqrt(ha[i]);
  });
  std::vector<double> d(kN);
  time("soft mul-add", [&] {
    for (int i = 0; i < kN; ++i)
      d[i] = static_cast<double>(
          SoftExtended(static_cast<double>(a[i])) * static_cast<double>(b[i]) + d[i]);
  });
  time("x87 mul-add", [&] {
    for (int i = 0; i < kN; ++i)
      d[i] = static_cast<double>(
          static_cast<long double>(static_cast<double>(ha[i])) * static_cast<double>(hb[i]) + d[i]);
  });
  if (out[0].isZero() && hout[0] == 0 && d[0] == 0) std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "speed") == 0) {
    speed();
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: extended_check add|sub|mul|div|sqrt|conv COUNT [THREADS [SEED]]\n"
                 "       extended_check speed\n");
    return 2;
  }
  static const char* const kNames[] = {"add", "sub", "mul", "div", "sqrt", "conv"};
  int op = -1;
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(argv[1], kNames[i]) == 0) op = i;
  if (op < 0) return 2;
  const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;

  std::atomic<std::uint64_t> mismatches{0};
  std::mutex print;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Rng r{seed * 1000003 + t};
      const std::uint64_t share = count / threads + (t < count % threads);
      for (std::uint64_t i = 0; i < share; ++i) {
        std::string report;
        if (!checkOne(static_cast<Op>(op), r, &report)) {
          if (mismatches.fetch_add(1) < 10) {
            std::lock_guard<std::mutex> lock(print);
            std::printf("mismatch: %s\n", report.c_str());
          }
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %" PRIu64 " operations, %" PRIu64 " mismatches, %.1f s on %u threads\n",
              kNames[op], count, mismatches.load(), seconds, threads);
  return mismatches.load() == 0 ? 0 : 1;
}

#endif
