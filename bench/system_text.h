// Random strictly diagonally dominant systems in the data-file form, for
// gen_system and the benchmarks.
//
// The order on the first line, then one row of [A | b] per line. The numbers
// look like a user's data: off-diagonal coefficients with three decimals in
// [0, 1), the diagonal with three decimals, the exact solution made of small
// integers 1 to 9 so that the right-hand side has three decimals too.
//
// All off-diagonal coefficients are positive, so the iteration matrix has its
// largest eigenvalue close to rowsum / diagonal = 1 / (1 + margin): the margin
// sets the rate of convergence. kFastMargin converges in a few dozen steps at
// the default tolerance, kSlowMargin needs about 350 steps at order 3000.
// Everything is integer arithmetic in thousandths, so the text is the same on
// every machine for a given order, seed and margin.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr double kFastMargin = 1.0;
inline constexpr double kSlowMargin = 0.114;

// splitmix64: small, fast and fully specified, unlike the standard
// distributions whose output differs between libraries.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Uniform in 0 .. bound-1 (the slight modulo bias does not matter here).
  std::int64_t below(std::int64_t bound) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(bound));
  }
};

// Appends a value given in thousandths as text with three decimals ("0.537",
// "-12.000"): the data file's number form.
inline void appendThousandths(std::string& out, std::int64_t v) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v / 1000));
  out.append(digits, static_cast<std::size_t>(len));
  const int frac = static_cast<int>(v % 1000);
  out += '.';
  out += static_cast<char>('0' + frac / 100);
  out += static_cast<char>('0' + frac / 10 % 10);
  out += static_cast<char>('0' + frac % 10);
}

// The number forms the field's writers produce, for the reader's benchmarks.
// In every form but the first each row of [A | b] is scaled by a factor of
// its own in [0.5, 1.5) (the same solution, the digits of a computed value);
// `signs` negates every other row as well, `subnormal` scales it into the
// subnormal range (a file to read, not to solve).
struct NumberForm {
  const char* name;
  const char* format;  // printf's, or null for a form written otherwise
};

inline constexpr NumberForm kNumberForms[] = {
    {"thousandths", nullptr},  // the generator's own: 0.537, 12.000
    {"g", "%g"},               // C's %g: 6 significant digits
    {"repr", nullptr},         // shortest round trip: Python repr/str, JSON
    {"e18", "%.18e"},          // NumPy savetxt
    {"g17", "%.17g"},          // C %.17g; Octave's save precision
    {"g16", "%.16g"},
    {"g15", "%.15g"},  // C %.15g; R's 15 significant digits
    {"e8", "%.8e"},
    {"int", nullptr},        // thousandths as integers: 537, 12000
    {"long", "%.40f"},       // 40 places: 41 to 44 digits, rounded at every step
    {"zeros", "%015.6f"},    // leading zeros: 00000012.000000
    {"signs", "%+g"},        // a sign on every number
    {"subnormal", "%.17g"},  // 5.3700000000000003e-311
};

inline const NumberForm* numberForm(const char* name) {
  for (const NumberForm& f : kNumberForms)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// Appends value v (in thousandths) of a row scaled by `factor` in `form`.
inline void appendInForm(std::string& out, std::int64_t v, double factor, const NumberForm& form) {
  const std::string_view name = form.name;
  if (name == "thousandths") return appendThousandths(out, v);
  if (name == "int") {
    out += std::to_string(v);
    return;
  }
  double x = static_cast<double>(v) / 1000 * factor;
  if (name == "subnormal") x *= 1e-310;
  char text[96];
  if (form.format == nullptr) {
    const auto r = std::to_chars(text, text + sizeof text, x);
    out.append(text, r.ptr);
  } else {
    const int len = std::snprintf(text, sizeof text, form.format, x);
    out.append(text, static_cast<std::size_t>(len));
  }
}

// Calls emit(text) with the first line and then with each row's line.
template <class Emit>
void generateSystem(long n, unsigned long long seed, double margin, Emit emit,
                    const NumberForm& form = kNumberForms[0]) {
  Random rng{seed * 0x2545f4914f6cdd1dULL + static_cast<std::uint64_t>(n)};
  std::vector<std::int64_t> solution(static_cast<std::size_t>(n));
  for (auto& s : solution) s = 1 + rng.below(9);

  std::vector<std::int64_t> row(static_cast<std::size_t>(n));
  std::string line = std::to_string(n) + "\n";
  emit(line);
  for (long i = 0; i < n; ++i) {
    std::int64_t rowsum = 0;
    for (long j = 0; j < n; ++j) {
      if (j == i) continue;
      row[static_cast<std::size_t>(j)] = rng.below(1000);
      rowsum += row[static_cast<std::size_t>(j)];
    }
    // Strictly dominant even after rounding up; +1000 keeps order 1 sensible.
    row[static_cast<std::size_t>(i)] =
        static_cast<std::int64_t>(static_cast<double>(rowsum) * (1.0 + margin)) + 1000;
    std::int64_t rhs = 0;  // in thousandths: coefficients are, the solution is integer
    double factor = 1;
    if (std::strcmp(form.name, kNumberForms[0].name) != 0) {
      factor = 0.5 + rng.unit();
      if (std::strcmp(form.name, "signs") == 0 && i % 2 == 1) factor = -factor;
    }
    line.clear();
    for (long j = 0; j < n; ++j) {
      rhs += row[static_cast<std::size_t>(j)] * solution[static_cast<std::size_t>(j)];
      appendInForm(line, row[static_cast<std::size_t>(j)], factor, form);
      line += ' ';
    }
    appendInForm(line, rhs, factor, form);
    line += '\n';
    emit(line);
  }
}

// The whole text at once.
inline std::string systemText(long n, unsigned long long seed, double margin,
                              const NumberForm& form = kNumberForms[0]) {
  std::string text;
  generateSystem(
      n, seed, margin, [&](const std::string& part) { text += part; }, form);
  return text;
}

}  // namespace bench
