// The solve with settings: the defaults give the old entries' bits, and
// each control does what it says, checked against what the observer saw.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "relax/entries.h"
#include "relax/relax.h"
#include "relax/sparse_solve.h"
#include "tests/support/console_capture.h"

namespace {

using fullrel3::SolveAnswer;
using fullrel3::SolveResult;
using fullrel3::SolveSettings;
using fullrel3::SolveStatus;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct System {
  TMatrix<double> a, b;
};

// A random system of order n whose off-diagonal row sums are `spread`
// times the diagonal: below 1 it converges, above 1 it grows.
System randomSystem(std::mt19937_64& random, std::int16_t n, double spread) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  System s{TMatrix<double>(n, n), TMatrix<double>(n, 1)};
  for (std::int16_t i = 1; i <= n; ++i) {
    double off = 0;
    for (std::int16_t j = 1; j <= n; ++j) {
      s.a(i, j) = unit(random);
      if (j != i) off += std::fabs(s.a(i, j));
    }
    s.a(i, i) = n == 1 ? 3.0 : off / spread * (unit(random) < 0 ? -1 : 1);
    s.b(i, 1) = 10 * unit(random);
  }
  return s;
}

// A system whose iteration multiplies the error by `rate` every step: every
// row's off-diagonal elements are rate / (n − 1) times its diagonal.
System growingSystem(std::mt19937_64& random, std::int16_t n, double rate) {
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  System s{TMatrix<double>(n, n), TMatrix<double>(n, 1)};
  for (std::int16_t i = 1; i <= n; ++i) {
    const double d = unit(random);
    for (std::int16_t j = 1; j <= n; ++j) s.a(i, j) = j == i ? d : d * rate / (n - 1);
    s.b(i, 1) = unit(random);
  }
  return s;
}

void expectSameBits(const SolveResult& got, const SolveResult& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.steps, want.steps);
  EXPECT_EQ(bits(got.residual), bits(want.residual));
  ASSERT_EQ(got.x.getSizeRow(), want.x.getSizeRow());
  for (std::int16_t i = 1; i <= got.x.getSizeRow(); ++i)
    ASSERT_EQ(bits(got.x(i, 1)), bits(want.x(i, 1))) << "row " << i;
}

// The norms an observer saw, and a stop after `stop_at` of them (0: never).
struct Watch {
  std::vector<double> norms;
  std::int32_t stop_at = 0;
  fullrel3::SolveMonitor monitor() {
    return [this](std::int32_t step, extended::Extended norm) {
      EXPECT_EQ(step, static_cast<std::int32_t>(norms.size() + 1));
      norms.push_back(static_cast<double>(norm));
      return step == stop_at ? SolveAnswer::kStop : SolveAnswer::kGoOn;
    };
  }
};

class SettingsTest : public ConsoleCapture {
 protected:
  std::mt19937_64 random{27};
};

// The defaults, omega = 1 and x0 = b all give the old entries' bits (and
// those of the value operations, the reference), on converging, limited and
// diverging random systems.
TEST_F(SettingsTest, DefaultsOmegaOneAndXZeroOfBGiveTodaysBits) {
  for (const double spread : {0.5, 0.95, 1.02, 3.0}) {
    for (const std::int16_t n : {1, 2, 5, 17, 40}) {
      SCOPED_TRACE(testing::Message() << "spread " << spread << ", n " << n);
      const System s = randomSystem(random, n, spread);
      const std::int32_t limit = spread > 1 ? 5000 : 300;
      const SolveResult today = fullrel3::solveFullRelaxation(s.a, s.b, 1e-9, limit);
      const SolveResult plain = fullrel3::solveByValueOperations(s.a, s.b, 1e-9, limit, {});
      expectSameBits(today, plain);

      SolveSettings settings;
      settings.tolerance = 1e-9;
      settings.max_steps = limit;
      expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), today);
      settings.omega = 1.0;
      settings.threads = 1;
      expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), today);
      const std::vector<double> b(s.b.elements(), s.b.elements() + n);
      settings.x0 = b;
      expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), today);
    }
  }
}

// A power of two makes omega·alpha(i) exact, so the weighted step is the
// value operations' x += omega·alpha, alpha scaled as a matrix.
TEST_F(SettingsTest, WeightedStepIsTheValueOperationsWithAScaledCorrection) {
  for (const double omega : {0.5, 0.25, 2.0}) {
    SCOPED_TRACE(omega);
    const System s = randomSystem(random, 7, 0.6);
    SolveSettings settings;
    settings.tolerance = 0;
    settings.max_steps = 12;
    settings.omega = omega;
    const SolveResult r = fullrel3::solveFullRelaxation(s.a, s.b, settings);
    TMatrix<double> x(s.b);
    TMatrix<double> alpha(7, 1);
    for (int k = 0; k < 12; ++k) {
      TMatrix<double> residual = s.b - s.a * x;
      for (std::int16_t i = 1; i <= 7; ++i)
        alpha[i] = static_cast<double>(extended::Extended(residual[i]) / s.a(i, i));
      TMatrix<double> scaled = alpha * omega;
      x += scaled;
    }
    ASSERT_EQ(r.status, SolveStatus::kStepLimit);
    for (std::int16_t i = 1; i <= 7; ++i) EXPECT_EQ(bits(r.x(i, 1)), bits(x(i, 1))) << i;
  }
}

// rtol and divtol are measured against the first norm tested; the tolerance
// still holds beside rtol; every count is the first step the observer's
// norms say.
TEST_F(SettingsTest, RelativeAndDivergenceTolerancesCountFromTheFirstNorm) {
  const System grows = growingSystem(random, 6, 1.01);
  const System shrinks = randomSystem(random, 6, 0.7);
  Watch all;
  SolveSettings watched;
  watched.tolerance = 0;
  watched.max_steps = 400;
  watched.observer = all.monitor();
  ASSERT_EQ(fullrel3::solveFullRelaxation(shrinks.a, shrinks.b, watched).status,
            SolveStatus::kStepLimit);
  // The first index whose norm meets `test`.
  auto first = [](const std::vector<double>& norms, auto test) {
    for (std::size_t k = 0; k < norms.size(); ++k)
      if (test(norms[k])) return static_cast<std::int32_t>(k);
    return std::int32_t{-1};
  };
  const double norm0 = all.norms.front();
  for (const double rtol : {0.5, 1e-3, 1e-8}) {
    SCOPED_TRACE(rtol);
    SolveSettings settings;
    settings.rtol = rtol;
    settings.tolerance = 1e-6;
    const SolveResult r = fullrel3::solveFullRelaxation(shrinks.a, shrinks.b, settings);
    EXPECT_EQ(r.status, SolveStatus::kConverged);
    EXPECT_EQ(r.steps, first(all.norms, [&](double v) {
                return v < 1e-6 || extended::Extended(v) < extended::Extended(rtol) * norm0;
              }));
  }

  Watch growing;
  watched.observer = growing.monitor();
  watched.max_steps = 3000;
  ASSERT_EQ(fullrel3::solveFullRelaxation(grows.a, grows.b, watched).status,
            SolveStatus::kStepLimit);
  for (const double divtol : {0.5, 2.0, 1e4}) {
    SCOPED_TRACE(divtol);
    SolveSettings settings;
    settings.divtol = divtol;
    settings.max_steps = 3000;
    const SolveResult r = fullrel3::solveFullRelaxation(grows.a, grows.b, settings);
    EXPECT_EQ(r.status, SolveStatus::kDiverged);
    EXPECT_TRUE(r.by_divtol);
    EXPECT_EQ(r.x.getSizeRow(), 0);
    const std::int32_t at = first(growing.norms, [&](double v) {
      return extended::Extended(v) > extended::Extended(divtol) * growing.norms.front();
    });
    EXPECT_EQ(r.steps, at);
    EXPECT_EQ(bits(r.residual), bits(growing.norms[static_cast<std::size_t>(at)]));
  }
  // A converging system never exceeds a divtol of 1; the overflow of the
  // double range is still its own kind of divergence.
  SolveSettings settings;
  settings.divtol = 1;
  EXPECT_EQ(fullrel3::solveFullRelaxation(shrinks.a, shrinks.b, settings).status,
            SolveStatus::kConverged);
  settings.divtol = 0;
  settings.max_steps = 100000;
  const SolveResult overflow = fullrel3::solveFullRelaxation(grows.a, grows.b, settings);
  EXPECT_EQ(overflow.status, SolveStatus::kDiverged);
  EXPECT_FALSE(overflow.by_divtol);
}

// A good starting approximation is used as given: the solution of a solve
// restarts it where it ended.
TEST_F(SettingsTest, StartingApproximationContinuesASolve) {
  const System s = randomSystem(random, 9, 0.8);
  SolveSettings settings;
  settings.tolerance = 0;
  settings.max_steps = 10;
  const SolveResult ten = fullrel3::solveFullRelaxation(s.a, s.b, settings);
  const std::vector<double> x10(ten.x.elements(), ten.x.elements() + 9);
  settings.x0 = x10;
  settings.max_steps = 20;
  expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), [&] {
    SolveResult want = fullrel3::solveFullRelaxation(s.a, s.b, 0, 30);
    want.steps = 20;
    return want;
  }());
}

// The observer's stop: status kStopped with the approximation of that many
// corrections; a norm that meets the tolerance wins over the stop.
TEST_F(SettingsTest, ObserverStopsTheSolveWithTheApproximation) {
  const System s = randomSystem(random, 5, 0.5);
  for (const std::int32_t stop_at : {1, 4, 9}) {
    SCOPED_TRACE(stop_at);
    Watch watch;
    watch.stop_at = stop_at;
    SolveSettings settings;
    settings.observer = watch.monitor();
    const SolveResult r = fullrel3::solveFullRelaxation(s.a, s.b, settings);
    EXPECT_EQ(r.status, SolveStatus::kStopped);
    EXPECT_EQ(r.steps, stop_at - 1);
    EXPECT_EQ(watch.norms.size(), static_cast<std::size_t>(stop_at));
    EXPECT_EQ(bits(r.residual), bits(watch.norms.back()));
    // The same corrections as a limit of that many steps.
    SolveResult limited = fullrel3::solveFullRelaxation(s.a, s.b, 1e-7, stop_at);
    limited.status = SolveStatus::kStopped;
    limited.steps = stop_at - 1;
    expectSameBits(r, limited);
  }
  Watch all;
  SolveSettings settings;
  settings.observer = all.monitor();
  const SolveResult full = fullrel3::solveFullRelaxation(s.a, s.b, settings);
  ASSERT_EQ(full.status, SolveStatus::kConverged);
  Watch last;
  last.stop_at = full.steps + 1;
  settings.observer = last.monitor();
  expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), full);
}

// What is no system or no setting is refused before any step, silently.
TEST_F(SettingsTest, RefusesShapesAndControlsOutOfRange) {
  const System s = randomSystem(random, 3, 0.5);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> two{1, 2}, inf_x0{1, inf, 3}, nan_x0{nan, 0, 0};
  struct Case {
    const char* name;
    void (*set)(SolveSettings&, const std::vector<double>*);
    const std::vector<double>* x0;
    SolveStatus status;
  };
  const Case cases[] = {
      {"x0 of 2", [](SolveSettings& c, auto* v) { c.x0 = *v; }, &two, SolveStatus::kInvalidShape},
      {"x0 inf", [](SolveSettings& c, auto* v) { c.x0 = *v; }, &inf_x0,
       SolveStatus::kInvalidSettings},
      {"x0 nan", [](SolveSettings& c, auto* v) { c.x0 = *v; }, &nan_x0,
       SolveStatus::kInvalidSettings},
      {"rtol -1", [](SolveSettings& c, auto*) { c.rtol = -1; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"rtol nan", [](SolveSettings& c, auto*) { c.rtol = std::nan(""); }, nullptr,
       SolveStatus::kInvalidSettings},
      {"divtol inf", [](SolveSettings& c, auto*) { c.divtol = HUGE_VAL; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"divtol -0.5", [](SolveSettings& c, auto*) { c.divtol = -0.5; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"omega 0", [](SolveSettings& c, auto*) { c.omega = 0; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"omega -1", [](SolveSettings& c, auto*) { c.omega = -1; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"omega inf", [](SolveSettings& c, auto*) { c.omega = HUGE_VAL; }, nullptr,
       SolveStatus::kInvalidSettings},
      {"threads -1", [](SolveSettings& c, auto*) { c.threads = -1; }, nullptr,
       SolveStatus::kInvalidSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SolveSettings settings;
    c.set(settings, c.x0);
    const SolveResult r = fullrel3::solveFullRelaxation(s.a, s.b, settings);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.x.getSizeRow(), 0);
  }
  const TMatrix<double> none, wide(3, 4), row(1, 3);
  for (const auto* a : {&none, &wide, &s.a})
    for (const auto* b : {&none, &row, &wide})
      EXPECT_EQ(fullrel3::solveFullRelaxation(*a, *b, SolveSettings{}).status,
                SolveStatus::kInvalidShape);
  EXPECT_EQ(lines(), "");
}

// The worker count of the products changes no bit.
TEST_F(SettingsTest, ThreadsChangeNoBit) {
  const System s = randomSystem(random, 400, 0.9);
  SolveSettings settings;
  settings.max_steps = 40;
  settings.threads = 1;
  const SolveResult one = fullrel3::solveFullRelaxation(s.a, s.b, settings);
  settings.threads = 5;
  expectSameBits(fullrel3::solveFullRelaxation(s.a, s.b, settings), one);
}

// The sparse solve takes the same settings and gives the dense solve's bits
// for every control: a third of the random system's entries left out (zeros
// in the dense one), the growing system whole.
TEST_F(SettingsTest, SparseSolveWithTheSameSettingsGivesTheDenseBits) {
  const System s = randomSystem(random, 12, 0.9);
  const System grows = growingSystem(random, 12, 1.02);
  std::set<SolveStatus> seen;
  for (const System* system : {&s, &grows}) {
    std::vector<fullrel3::Triplet> entries;
    for (std::int16_t i = 1; i <= 12; ++i)
      for (std::int16_t j = 1; j <= 12; ++j)
        if (system == &grows || (i + 2 * j) % 3 != 0 || i == j)
          entries.push_back({i - 1, j - 1, system->a(i, j)});
    TMatrix<double> dense(12, 12);
    for (std::int16_t i = 1; i <= 12; ++i)
      for (std::int16_t j = 1; j <= 12; ++j) dense(i, j) = 0.0;
    for (const fullrel3::Triplet& t : entries)
      dense(static_cast<std::int16_t>(t.row + 1), static_cast<std::int16_t>(t.column + 1)) =
          t.value;
    const auto sparse = fullrel3::SparseMatrix::fromTriplets(12, entries);
    ASSERT_TRUE(sparse) << sparse.error();
    const std::vector<double> b(system->b.elements(), system->b.elements() + 12);
    std::vector<double> x0(12);
    for (std::size_t i = 0; i < 12; ++i) x0[i] = 0.25 * static_cast<double>(i) - 1;
    struct Case {
      double rtol, divtol, omega;
      bool start;
      std::int32_t stop_at;
    };
    for (const Case& c : {Case{0, 0, 1, false, 0}, Case{1e-6, 0, 0.8, true, 0},
                          Case{0, 50, 1.1, true, 0}, Case{1e-3, 1e6, 0.6, false, 7}}) {
      SCOPED_TRACE(testing::Message() << c.rtol << " " << c.divtol << " " << c.omega);
      Watch dense_watch, sparse_watch;
      dense_watch.stop_at = sparse_watch.stop_at = c.stop_at;
      SolveSettings settings;
      settings.max_steps = 500;
      settings.rtol = c.rtol;
      settings.divtol = c.divtol;
      settings.omega = c.omega;
      if (c.start) settings.x0 = x0;
      settings.observer = dense_watch.monitor();
      const SolveResult want = fullrel3::solveFullRelaxation(dense, system->b, settings);
      settings.observer = sparse_watch.monitor();
      const fullrel3::SparseSolveResult got = fullrel3::solveFullRelaxation(*sparse, b, settings);
      EXPECT_EQ(got.status, want.status);
      seen.insert(want.status);
      EXPECT_EQ(got.steps, want.steps);
      EXPECT_EQ(got.by_divtol, want.by_divtol);
      EXPECT_EQ(sparse_watch.norms, dense_watch.norms);
      ASSERT_EQ(got.x.size(), static_cast<std::size_t>(want.x.getSizeRow()));
      for (std::size_t i = 0; i < got.x.size(); ++i)
        EXPECT_EQ(bits(got.x[i]), bits(want.x(static_cast<std::int16_t>(i + 1), 1)));
    }
  }
  EXPECT_EQ(seen, (std::set<SolveStatus>{SolveStatus::kConverged, SolveStatus::kStepLimit,
                                         SolveStatus::kDiverged, SolveStatus::kStopped}));
  const auto one = fullrel3::SparseMatrix::fromTriplets(2, {{0, 0, 1.0}, {1, 1, 1.0}});
  SolveSettings settings;
  const std::vector<double> b{1, 2}, three{1, 2, 3};
  settings.x0 = three;
  EXPECT_EQ(fullrel3::solveFullRelaxation(*one, b, settings).status, SolveStatus::kInvalidShape);
  settings.x0 = {};
  settings.omega = 0;
  EXPECT_EQ(fullrel3::solveFullRelaxation(*one, b, settings).status, SolveStatus::kInvalidSettings);
}

}  // namespace
