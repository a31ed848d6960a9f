// The program's number text form: how doubles and integers become text and
// how text becomes numbers. Knows nothing of streams beyond TextIn's bytes.
//
// Six places after the point, positional from 1e-4 to below 10^7 (by the
// writer's own decimal exponent estimate), exponent notation otherwise;
// showpoint keeps the trailing zeros:
//
//   value              without showpoint   with showpoint
//   1                  1                   1.000000
//   0.1                0.1                 0.100000
//   -2.25              -2.25               -2.250000
//   2.0 / 3            0.666667            0.666667
//   0.0001             0.0001              0.000100
//   0.0000999999999    1e-04               1.000000e-04
//   999999.9999999     1000000             1000000.000000
//   16777215           16777215            16777215.000000
//   16777216           1.677722e+07        1.677722e+07
//   -1.5e-100          -1.5e-100           -1.500000e-100
//
// Reading: "1.5e3" is 1500, ".5" is 0.5, "1e400" the largest double, "0x1A"
// is 0 with "x1A" left unread; integers take 0x hex and 0 octal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numtext {

// Longest number text formatDouble can produce, plus room to spare.
inline constexpr std::size_t kMaxNumberText = 32;

// Writes the number text of x with six places, with or without showpoint,
// into `out` (at least kMaxNumberText bytes, not terminated); returns the
// length. Infinities and NaN give "inf", "-inf" and "nan".
std::size_t formatDouble(double x, bool showpoint, char* out);

// The same by the plain step-by-step algorithm in extended precision; the
// reference the fast path is tested against.
std::size_t formatDoublePlain(double x, bool showpoint, char* out);

// The number text of x right-aligned in a field of `width` characters:
// blanks on the left, none when the text is as long or longer. `out` needs
// room for width + kMaxNumberText bytes (bytes past the returned length may
// be overwritten). Returns the length of the field.
std::size_t formatDoubleField(double x, bool showpoint, int width, char* out);

// The fields of x[0 .. count) one after the other, as formatDoubleField
// writes each; `out` needs room for count * (width + kMaxNumberText) bytes.
// Returns the length of them all.
std::size_t formatDoubleFields(const double* x, std::size_t count, bool showpoint, int width,
                               char* out);

// Decimal digits of n with a leading "-" when negative.
std::size_t formatInteger(long long n, char* out);

// Reads the items (runs of bytes other than whitespace) of [p, end) the way
// `in >> x` reads them, while each is a decimal number that the reader keeps
// in the double range (not made the largest double, nor 0 from digits other
// than zeros) followed by whitespace; end[0] must be readable and the last item end before it or at
// a whitespace byte there. Takes at most `max` items and stores their values
// at `out` (none when out is null: only counts). Returns how many; *stop is
// then just past the last item when `max` were taken, else the first item
// that is not plain, or end when none is left.
std::size_t readPlainNumbers(const char* p, const char* end, std::size_t max, double* out,
                             const char** stop);

class TextIn;

// Reads a double like `in >> x`, by the plain digit loop and bit loop, one
// byte at a time; the reference the buffered fast path is tested against.
void readDoublePlain(TextIn& in, double& x);

// 10^m in double by the reader's bit loop: t = 1, s = 10; for each bit of m
// from the lowest up, t = t * s when it is set, and s = s * s while higher
// bits remain. Infinite from m = 309 on.
double powerOfTenDouble(std::uint64_t m);

}  // namespace numtext
