// The cancel request of a solve: asked but never true it changes no bit;
// true in the middle of a step it ends the solve with the last whole step's
// approximation; set from another thread it ends a long solve at once.
#include "relax/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "relax/relax.h"
#include "relax/sparse_solve.h"

namespace {

using fullrel3::SolveSettings;
using fullrel3::SolveStatus;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Order 1000: three blocks of a dense product, and rows enough for several
// on more threads; every off-diagonal element positive, so that the
// iteration is slow.
constexpr std::int16_t kOrder = 1000;

struct Systems {
  TMatrix<double> a{kOrder, kOrder}, b{kOrder, 1};
  std::optional<fullrel3::SparseMatrix> sparse;  // a band of a of 9000 rows: three blocks
  std::vector<double> sparse_b;
};

const Systems& systems() {
  static const Systems s = [] {
    Systems s;
    std::mt19937_64 random(28);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::int16_t i = 1; i <= kOrder; ++i) {
      double off = 0;
      for (std::int16_t j = 1; j <= kOrder; ++j) off += j == i ? 0 : (s.a(i, j) = unit(random));
      s.a(i, i) = off * 1.01;
      s.b(i, 1) = unit(random);
    }
    constexpr std::int64_t n = 9000;
    std::vector<fullrel3::Triplet> entries;
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = i - 2; j <= i + 2; ++j)
        if (j >= 0 && j < n && j != i) entries.push_back({i, j, unit(random)});
      entries.push_back({i, i, 4.1});
      s.sparse_b.push_back(unit(random));
    }
    s.sparse = *fullrel3::SparseMatrix::fromTriplets(n, entries);
    return s;
  }();
  return s;
}

// A request true from its `stop_at`-th ask on (0: never), counting asks
// from every thread.
struct Request {
  int stop_at = 0;
  std::atomic<int> asked{0};
  fullrel3::SolveCancel cancel() {
    return [this] { return ++asked == stop_at || (stop_at > 0 && asked > stop_at); };
  }
};

// The dense and the sparse solve with `settings`, as status, steps, x.
struct Outcome {
  SolveStatus status;
  std::int32_t steps;
  std::vector<std::uint64_t> x;
  bool operator==(const Outcome&) const = default;
};

Outcome dense(const SolveSettings& settings) {
  const fullrel3::SolveResult r = fullrel3::solveFullRelaxation(systems().a, systems().b, settings);
  Outcome o{r.status, r.steps, {}};
  for (std::int16_t i = 1; i <= r.x.getSizeRow(); ++i) o.x.push_back(bits(r.x(i, 1)));
  return o;
}

Outcome sparse(const SolveSettings& settings) {
  const fullrel3::SparseSolveResult r =
      fullrel3::solveFullRelaxation(*systems().sparse, systems().sparse_b, settings);
  Outcome o{r.status, r.steps, {}};
  for (double v : r.x) o.x.push_back(bits(v));
  return o;
}

TEST(CancelTest, AskedButNeverTrueChangesNoBit) {
  for (auto solve : {dense, sparse})
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      SolveSettings settings;
      settings.tolerance = 1e-12;
      settings.max_steps = 30;
      settings.threads = threads;
      const Outcome plain = solve(settings);
      Request never;
      settings.cancel = never.cancel();
      EXPECT_EQ(solve(settings), plain);
      // Before every step and before each of a step's three blocks.
      EXPECT_GE(never.asked.load(), 4 * plain.steps);
    }
}

// Single-threaded, a step asks four times: before it and before each of
// its product's three blocks. A request true at the k-th ask of step 6 (k
// = 1 before it, 2 to 4 within) leaves x as five whole steps made it.
TEST(CancelTest, EndsInTheMiddleOfAStepWithTheLastWholeStep) {
  for (auto solve : {dense, sparse}) {
    SolveSettings settings;
    settings.tolerance = 0;
    settings.max_steps = 5;
    settings.threads = 1;
    Outcome want = solve(settings);
    ASSERT_EQ(want.status, SolveStatus::kStepLimit);
    want.status = SolveStatus::kStopped;
    settings.max_steps = 1000;
    for (const int k : {1, 2, 4}) {
      SCOPED_TRACE(k);
      Request request;
      request.stop_at = 5 * 4 + k;
      settings.cancel = request.cancel();
      EXPECT_EQ(solve(settings), want);
    }
    // Before the first step: x is b, no step counted.
    Request first;
    first.stop_at = 2;
    settings.cancel = first.cancel();
    const Outcome none = solve(settings);
    EXPECT_EQ(none.status, SolveStatus::kStopped);
    EXPECT_EQ(none.steps, 0);
    ASSERT_FALSE(none.x.empty());
    EXPECT_EQ(none.x[0], bits(solve == dense ? systems().b(1, 1) : systems().sparse_b[0]));
  }
}

// A flag set from another thread, once the solve has made a step, ends a
// solve that would run for ever, on one thread and on several, within the
// step it was set in (or the next, when that one had passed its last
// question).
TEST(CancelTest, AFlagFromAnotherThreadEndsALongSolve) {
  const Systems& s = systems();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> flag{false};
    std::atomic<std::int32_t> seen{0};
    SolveSettings settings;
    settings.tolerance = 0;
    settings.max_steps = INT32_MAX;
    settings.threads = threads;
    settings.observer = [&seen](std::int32_t step, extended::Extended) {
      seen.store(step);
      return fullrel3::SolveAnswer::kGoOn;
    };
    settings.cancel = [&flag] { return flag.load(std::memory_order_relaxed); };
    std::int32_t seen_when_set = 0;
    std::thread setter([&] {
      while (seen.load() == 0) std::this_thread::yield();
      flag.store(true);
      seen_when_set = seen.load();
    });
    const fullrel3::SolveResult r = fullrel3::solveFullRelaxation(s.a, s.b, settings);
    setter.join();
    EXPECT_EQ(r.status, SolveStatus::kStopped);
    EXPECT_GT(r.steps, 0);
    EXPECT_LE(r.steps, seen_when_set + 1);
  }
}

}  // namespace
