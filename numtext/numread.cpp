// Reading numbers and words from a TextIn.
//
// Scanning (which characters form the item, what is left unread) is kept
// apart from computing the value. A double's digits are accumulated as
// v = v * 10 + digit in extended precision, then scaled once by a power of ten
// formed in double (or, beyond the double range, by the exact power). The buffered fast path gives
// the same value bit for bit: the significand is kept in an integer while it is exact there, and
// the powers come from a table built by the same bit loop.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "extended/extended.h"
#include "numtext/numform.h"
#include "numtext/numscan.h"
#include "numtext/textstream.h"

namespace numtext {

namespace {

bool isDigit(int c) { return static_cast<unsigned>(c - '0') < 10; }
bool isOctalDigit(int c) { return static_cast<unsigned>(c - '0') < 8; }

int hexDigitValue(int c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads through the stream, refilling as it goes; `ended` tells whether the
// last look found the end of the input.
struct StreamCursor {
  TextIn& in;
  bool ended = false;
  int peek() {
    int c = in.peek();
    ended = c < 0;
    return c;
  }
  void bump() { in.bump(); }
};

// Reads the buffered bytes only. Reaching their end means the item may go on
// in input not read yet: the caller then scans again through the stream.
struct BufferCursor {
  const char* p;
  const char* end;
  bool ran_out = false;
  int peek() {
    if (p == end) {
      ran_out = true;
      return -1;
    }
    return static_cast<unsigned char>(*p);
  }
  void bump() { ++p; }
};

// The significand digits by the plain rule: v = v * 10 + digit, extended.
struct PlainSignificand {
  extended::Extended v = 0;
  void add(int digit) { v = v * 10 + digit; }
  extended::Extended value() const { return v; }
};

// The plain loop's v = v * 10 + digit in integers: v = m * 2^e, each
// product and sum rounded to 64 bits, ties to even, as the extended type
// rounds them (m holds at least 2^63 once e > 0). From e = 5 on a digit is
// less than half a unit of v and leaves it as it is.
struct WideSignificand {
  using U128 = unsigned __int128;
  // From here v is beyond the extended range: infinite, as the loop's.
  static constexpr int kInfinite = 16384 - 63;
  std::uint64_t m = 0;
  int e = 0;
  // e == kTail: the value is `tail`, and no more digits are added.
  static constexpr int kTail = 1 << 30;
  extended::Extended tail = 0;

  // v = s * 2^e rounded to 64 bits, for s below 2^72, without a branch on
  // the rounding.
  void round(U128 s) {
    const auto high = static_cast<std::uint64_t>(s >> 64);
    const int shift = std::bit_width(high);  // 0 ... 8
    std::uint64_t q = static_cast<std::uint64_t>(s >> shift);
    const std::uint64_t rest = static_cast<std::uint64_t>(s) & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = (std::uint64_t{1} << shift) >> 1;
    q += static_cast<std::uint64_t>(rest > half) |
         (static_cast<std::uint64_t>(rest == half && shift != 0) & q);
    e += shift;
    if (q == 0 && shift != 0) {  // rounded up to 2^64
      q = std::uint64_t{1} << 63;
      ++e;
    }
    m = q;
  }
  void add(int digit) {
    if (e >= kInfinite) return;
    round(U128{m} * 10);
    if (e < 5) {
      const int scale = e;
      e = 0;
      round((U128{m} << scale) + static_cast<unsigned>(digit));
    }
  }
  // v * 10 rounded, for e >= 5 (so m >= 2^63 and the product has 3 or 4
  // bits above 64), without a branch on the rounding.
  void timesTen() {
    const U128 p = U128{m} * 10;
    const int shift = (p >> 67) != 0 ? 4 : 3;
    std::uint64_t q = static_cast<std::uint64_t>(p >> shift);
    const std::uint64_t rest = static_cast<std::uint64_t>(p) & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    q += static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & q);
    e += shift;
    if (q == 0) {  // rounded up to 2^64
      q = std::uint64_t{1} << 63;
      ++e;
    }
    m = q;
  }
  // The digits [a, b) one after another. Where the extended type is the
  // x87's, its own arithmetic (the plain loop's, faster than the integer
  // steps) takes them.
  void addRun(const char* a, const char* b) {
    if (a == b) return;
    if constexpr (extended::kSoftExtended) {
      for (; a != b && e < 5; ++a) add(*a - '0');
      for (; a != b && e < kInfinite; ++a) timesTen();
    } else {
      // The plain loop itself, leaving out the sums once v * 10 >= 2^71.
      extended::Extended v = value();
      for (; a != b && v < extended::Extended(0x1p68); ++a) v = v * 10 + (*a - '0');
      for (; a != b; ++a) v = v * 10;
      tail = v;
      e = kTail;
    }
  }
  extended::Extended value() const {
    if (e == kTail) return tail;
    if (e >= kInfinite) return extended::Extended(HUGE_VAL);
    extended::Extended v = extended::Extended(m);
    int left = e;
    for (; left > 1000; left -= 1000) v = v * extended::Extended(0x1p1000);
    // 2^left built from its bits; a power of two scales exactly.
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + left) << 52);
    return v * extended::Extended(scale);
  }
};

// The same value: while fewer than 20 significant digits have been seen,
// v * 10 + digit stays below 2^64 and is exact, so the integer alone holds
// it; from the 20th on the rounding steps of WideSignificand follow.
struct FastSignificand {
  WideSignificand w;
  int significant = 0;
  void add(int digit) {
    if (significant < 19) {
      w.m = w.m * 10 + static_cast<unsigned>(digit);
      significant += w.m != 0;
      return;
    }
    w.add(digit);
  }
  // The digits [a, b) one after another, the same value as add() gives
  // (a run that starts with zeros only leaves the integer sooner).
  void addRun(const char* a, const char* b) {
    const char* exact = a + std::min<long>(b - a, 19 - significant);
    significant += static_cast<int>(exact - a);
    for (; a != exact; ++a) w.m = w.m * 10 + static_cast<unsigned>(*a - '0');
    w.addRun(a, b);
  }
  extended::Extended value() const { return w.value(); }
};

// An exponent is accumulated no further than this: beyond it every result
// is the same overflow or zero, and the counter cannot overflow.
constexpr std::int64_t kExponentCap = 1'000'000'000'000;

// What the text of a double said besides its digits.
struct DecimalText {
  bool negative = false;
  std::int64_t fraction_digits = 0;
  std::int64_t exponent = 0;
};

// Scans [sign] digits [. digits] [e|E [sign] digits], feeding the digits to
// `sig`. False when the text is not a number: no digit before the exponent,
// or an exponent letter without a digit after it (and its sign).
template <class Cursor, class Significand>
bool scanDecimal(Cursor& in, Significand& sig, DecimalText& t) {
  int c = in.peek();
  if (c == '+' || c == '-') {
    t.negative = c == '-';
    in.bump();
    c = in.peek();
  }
  bool any_digit = false;
  for (; isDigit(c); c = in.peek()) {
    sig.add(c - '0');
    any_digit = true;
    in.bump();
  }
  if (c == '.') {
    in.bump();
    for (c = in.peek(); isDigit(c); c = in.peek()) {
      sig.add(c - '0');
      ++t.fraction_digits;
      any_digit = true;
      in.bump();
    }
  }
  if (!any_digit) return false;
  if (c == 'e' || c == 'E') {
    in.bump();
    c = in.peek();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      in.bump();
      c = in.peek();
    }
    if (!isDigit(c)) return false;
    std::int64_t e = 0;
    for (; isDigit(c); c = in.peek()) {
      if (e < kExponentCap) e = e * 10 + (c - '0');
      in.bump();
    }
    t.exponent = negative ? -e : e;
  }
  return true;
}

// 10^m in double by the bit loop (each product rounded to double). The
// writer's power is extended and rounds differently; the two stay apart.
constexpr double bitLoopPowerOfTen(std::uint64_t m) {
  double t = 1;
  double s = 10;
  for (;;) {
    if (m & 1) t = t * s;
    m >>= 1;
    if (m == 0) return t;
    s = s * s;
  }
}

// Largest exponent whose power is finite; from 309 on the bit loop overflows.
constexpr int kMaxFinitePower = 308;

struct PowerTable {
  double p[kMaxFinitePower + 1];
  constexpr PowerTable() : p() {
    for (int m = 0; m <= kMaxFinitePower; ++m) p[m] = bitLoopPowerOfTen(m);
  }
};
constexpr PowerTable kPowers;

double tablePowerOfTen(std::uint64_t m) { return m <= kMaxFinitePower ? kPowers.p[m] : HUGE_VAL; }

// extended::Extended values from here on round to infinity as doubles.
// (DBL_MAX and half its last unit: 0x1.fffffffffffff8p1023, exact.)
constexpr extended::Extended kDoubleOverflow =
    extended::Extended(DBL_MAX) + extended::Extended(0x1p970);

// The decimal digits of v, an integer from 1 to the extended maximum: its
// significand shifted into place, in limbs of nine digits.
std::string integerDigits(extended::Extended v) {
  const int b = extended::binaryExponent(v);
  std::uint64_t m = extended::significandBits(v);
  if (b < 63) m >>= 63 - b;
  std::vector<std::uint64_t> limbs;  // base 10^9, lowest first
  for (; m != 0; m /= 1'000'000'000) limbs.push_back(m % 1'000'000'000);
  for (int shift = std::max(0, b - 63); shift > 0;) {
    const int step = std::min(shift, 29);
    std::uint64_t carry = 0;
    for (std::uint64_t& limb : limbs) {
      const std::uint64_t x = (limb << step) + carry;
      limb = x % 1'000'000'000;
      carry = x / 1'000'000'000;
    }
    if (carry != 0) limbs.push_back(carry);
    shift -= step;
  }
  std::string text = std::to_string(limbs.back());
  char limb_text[16];
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::snprintf(limb_text, sizeof limb_text, "%09u", static_cast<unsigned>(limbs[i]));
    text += limb_text;
  }
  return text;
}

// v / 10^k rounded once to the nearest double (ties to even), for an integer
// v >= 1 and a power beyond the double range (k > 308), whose bit loop
// would be infinite; the largest double when the quotient is beyond the range.
double scaledDownNearest(extended::Extended v, std::uint64_t k) {
  constexpr double kLog10Of2 = 0.30103;       // a hair above log10(2)
  const int b = extended::binaryExponent(v);  // 2^b <= v < 2^(b+1)
  const double kd = static_cast<double>(k);
  if ((b + 1) * kLog10Of2 - kd < -330) return 0;  // below half the least subnormal
  if (b * kLog10Of2 - kd > 310) return DBL_MAX;
  double x = 0;
  std::from_chars_result result;
  if (b < 64) {  // v is its 64-bit significand: its digits fit a small buffer
    char text[48];
    char* end = std::to_chars(text, text + 20, extended::significandBits(v) >> (63 - b)).ptr;
    *end++ = 'e';
    *end++ = '-';
    end = std::to_chars(end, text + sizeof text, k).ptr;
    result = std::from_chars(text, end, x);
  } else {
    const std::string text = integerDigits(v) + "e-" + std::to_string(k);
    result = std::from_chars(text.data(), text.data() + text.size(), x);
  }
  if (result.ec == std::errc::result_out_of_range) return b * kLog10Of2 > kd ? DBL_MAX : 0;
  return x;
}

// v scaled by 10^n, signed and rounded to double. Zero digits give zero
// whatever the scale; digits or scaling beyond the double range give the
// largest double. A power of ten beyond the double range, which the bit loop
// cannot form, scales v exactly. Never infinite, never NaN.
template <double (*powerOfTen)(std::uint64_t)>
double composeValue(extended::Extended v, const DecimalText& t) {
  if (v == 0) return t.negative ? -0.0 : 0.0;
  if (!extended::isInf(v)) {
    std::int64_t n = t.exponent - t.fraction_digits;
    if (n < -kMaxFinitePower) {
      const double x = scaledDownNearest(v, static_cast<std::uint64_t>(-n));
      return t.negative ? -x : x;
    }
    if (n < 0) v = v / powerOfTen(static_cast<std::uint64_t>(-n));
    if (n > 0) v = v * powerOfTen(static_cast<std::uint64_t>(n));
  }
  if (!(extended::abs(v) < kDoubleOverflow)) return t.negative ? -DBL_MAX : DBL_MAX;
  return static_cast<double>(t.negative ? -v : v);
}

// Sets the condition after scanning an item: failure, and end of input when
// the scan stopped at the end (not at a device error).
void finishScan(TextIn& in, bool ok, bool ended) {
  if (ended && !in.bad()) in.setstate(kEof);
  if (!ok) in.setstate(kFail);
}

// Scans an integer: [sign] then 0x/0X hex digits, 0 octal digits, or decimal
// digits, accumulated in `Magnitude` (the reader's 32 bits wrap); the sign
// is left to the caller.
template <class Cursor, class Magnitude>
bool scanInteger(Cursor& in, Magnitude& magnitude, bool& negative) {
  int c = in.peek();
  negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.bump();
    c = in.peek();
  }
  Magnitude v = 0;
  if (c == '0') {
    in.bump();
    c = in.peek();
    if (c == 'x' || c == 'X') {
      in.bump();
      int d = hexDigitValue(in.peek());
      if (d < 0) return false;
      do {
        v = v * 16 + static_cast<unsigned>(d);
        in.bump();
        d = hexDigitValue(in.peek());
      } while (d >= 0);
    } else {
      for (; isOctalDigit(c); c = in.peek()) {
        v = v * 8 + static_cast<unsigned>(c - '0');
        in.bump();
      }
    }
  } else {
    if (!isDigit(c)) return false;
    for (; isDigit(c); c = in.peek()) {
      v = v * 10 + static_cast<unsigned>(c - '0');
      in.bump();
    }
  }
  magnitude = v;
  return true;
}

// Shared start of every read: nothing when a condition is set, then the
// whitespace. False when there is nothing to read.
bool startRead(TextIn& in) { return in.rdstate() == kGood && in.skipWhitespace(); }

// The exponent of a buffered scan at p, after the digits: none, or e or E,
// a sign and fewer than four digits, which p passes. False for a malformed
// exponent or a longer one, which the general scan must decide.
bool scanShortExponent(const char*& p, int& exponent) {
  if (*p != 'e' && *p != 'E') return true;
  const char* q = p + 1;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!isDigit(*q)) return false;
  for (; isDigit(*q) && exponent < 1000; ++q) exponent = exponent * 10 + (*q - '0');
  if (isDigit(*q)) return false;
  if (negative) exponent = -exponent;
  p = q;
  return true;
}

// Any number with an exponent of fewer than four digits, whole in the
// buffer (which a byte other than a digit, a point or an exponent ends), as
// the general scan reads it: the first 19 significant digits (zeros before
// the first other digit leave v 0) in the integer, the rest by the rounding
// steps of FastSignificand, then composeValue. Returns the end of the item
// with x and `digits` (v) set, or nullptr when the general scan must decide.
[[gnu::noinline]] const char* scanLongDecimal(const char* p, double& x,
                                              extended::Extended& digits_value) {
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* start = p;
  while (*p == '0') ++p;
  // m takes the first 19 significant digits; the rest are only counted.
  std::uint64_t m = 0;
  const char* digits = p;
  for (const char* last = p + 19; p != last && isDigit(*p); ++p)
    m = m * 10 + static_cast<unsigned>(*p - '0');
  const char* whole_rest = p;
  while (isDigit(*p)) ++p;
  const char* point = p;
  long significant = p - digits;
  const char* first = p;  // the fraction's digits
  const char* fraction_rest = p;
  if (*p == '.') {
    first = ++p;
    if (significant == 0)
      while (*p == '0') ++p;
    const char* nonzero = p;
    for (const char* last = p + std::max(0L, 19 - significant); p != last && isDigit(*p); ++p)
      m = m * 10 + static_cast<unsigned>(*p - '0');
    fraction_rest = p;
    while (isDigit(*p)) ++p;
    significant += p - nonzero;
  }
  const long fraction = p - first;
  if (point == start && fraction == 0) return nullptr;  // no digit
  int exponent = 0;
  if (!scanShortExponent(p, exponent)) return nullptr;
  if (significant <= 19 && exponent - fraction < -kMaxFinitePower && m != 0) {
    // v is the text's own value, exact: the nearest double to v * 10^n,
    // which composeValue would give, is the nearest to the text.
    digits_value = extended::Extended(m);
    x = 0;
    if (std::from_chars(start, p, x).ec != std::errc()) x = 0;  // below half the least subnormal
    if (negative) x = -x;
    return p;
  }
  // m holds the first 19 significant digits (or all); the rest follow it.
  FastSignificand sig;
  sig.w.m = m;
  sig.significant = 19;
  sig.addRun(whole_rest, point);
  sig.addRun(fraction_rest, first + fraction);
  digits_value = sig.value();
  x = composeValue<tablePowerOfTen>(digits_value, DecimalText{negative, fraction, exponent});
  return p;
}

// Whether x, read from digits of value v, lies in the double range as its
// text does: neither the largest double (which overflow gives) nor 0 from
// digits that are not all zeros.
bool inDoubleRange(double x, extended::Extended v) {
  return x == 0 ? v == 0 : std::fabs(x) != DBL_MAX;
}

// The common item, whole in the buffer: at most 19 digits (so the integer
// holds the plain loop's value exactly) and a scale n in -308 ... 289, where
// the power is finite and the product of fewer than 10^19 by it cannot
// overflow. Returns the end of the item with x set, or nullptr when
// scanLongDecimal or the general path must decide.
template <bool kValue = true>
[[gnu::always_inline]] inline const char* scanShortDecimal(const char* p, double& x) {
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t m = 0;
  const char* digits = p;
  for (; isDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  long count = p - digits;
  long fraction = 0;
  if (*p == '.') {
    const char* first = ++p;
    for (; isDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    fraction = p - first;
  }
  count += fraction;
  if (count == 0 || count > 19) return nullptr;
  int exponent = 0;
  if (!scanShortExponent(p, exponent)) return nullptr;
  long n = exponent - fraction;
  if (n < -kMaxFinitePower || n > kMaxFinitePower - 19) return nullptr;
  if constexpr (!kValue) return p;
  extended::Extended v = extended::Extended(m);
  if (n < 0) v = v / kPowers.p[-n];
  if (n > 0) v = v * kPowers.p[n];
  x = static_cast<double>(negative ? -v : v);
  return p;
}

// The items the short scan leaves, off the common path: by the long scan,
// else by the general scan of the buffered path.
[[gnu::noinline]] const char* scanOtherDecimal(const char* p, const char* end, double& x) {
  extended::Extended v = 0;
  if (const char* q = scanLongDecimal(p, x, v)) return inDoubleRange(x, v) ? q : nullptr;
  FastSignificand sig;
  DecimalText text;
  BufferCursor cursor{p, end + 1};
  if (!scanDecimal(cursor, sig, text) || cursor.ran_out) return nullptr;
  x = composeValue<tablePowerOfTen>(sig.value(), text);
  return inDoubleRange(x, sig.value()) ? cursor.p : nullptr;
}

// A number whole in the buffered bytes [p, end], end[0] readable, that the
// reader keeps in the double range. Returns its end with x set (the short
// scan sets it only with kValue), or nullptr when the text is not such a
// number or may go on past end.
template <bool kValue = true>
const char* scanBufferedDecimal(const char* p, const char* end, double& x) {
  if (const char* q = scanShortDecimal<kValue>(p, x)) return q;  // always in range
  return scanOtherDecimal(p, end, x);
}

template <bool kStore>
std::size_t readPlainItems(const char* p, const char* end, std::size_t max, double* out,
                           const char** stop) {
  std::size_t count = 0;
  while (count < max) {
    const char* item = p;
    while (item != end && isWhitespace(static_cast<unsigned char>(*item))) ++item;
    if (item == end) {
      p = end;
      break;
    }
    double value;
    const char* item_end = scanBufferedDecimal<kStore>(item, end, value);
    if (item_end == nullptr || !isWhitespace(static_cast<unsigned char>(*item_end))) {
      p = item;
      break;
    }
    if constexpr (kStore) out[count] = value;
    ++count;
    p = item_end;
  }
  *stop = p;
  return count;
}

}  // namespace

std::size_t readPlainNumbers(const char* p, const char* end, std::size_t max, double* out,
                             const char** stop) {
  return out != nullptr ? readPlainItems<true>(p, end, max, out, stop)
                        : readPlainItems<false>(p, end, max, nullptr, stop);
}

double powerOfTenDouble(std::uint64_t m) { return bitLoopPowerOfTen(m); }

void readDoublePlain(TextIn& in, double& x) {
  if (!startRead(in)) return;
  StreamCursor cursor{in};
  PlainSignificand sig;
  DecimalText text;
  bool ok = scanDecimal(cursor, sig, text);
  finishScan(in, ok, cursor.ended);
  if (ok && !in.fail()) x = composeValue<powerOfTenDouble>(sig.value(), text);
}

TextIn& TextIn::operator>>(double& x) {
  if (state_ != kGood) return *this;
  const char* p = next_;
  while (isWhitespace(static_cast<unsigned char>(*p))) ++p;  // stops at the sentinel
  next_ = p;
  if (p != end_) {
    double value;
    const char* item_end = scanShortDecimal(p, value);
    extended::Extended digits = 0;
    if (item_end == nullptr) item_end = scanLongDecimal(p, value, digits);
    if (item_end != nullptr && item_end != end_) {
      next_ = item_end;
      x = value;
      return *this;
    }
  }
  if (!skipWhitespace()) return *this;
  FastSignificand sig;
  DecimalText text;
  BufferCursor buffered{next_, end_};
  bool ok = scanDecimal(buffered, sig, text);
  bool ended = false;
  if (buffered.ran_out) {
    // The item may go on past the buffer: scan it again through the stream.
    StreamCursor cursor{*this};
    sig = FastSignificand();
    text = DecimalText();
    ok = scanDecimal(cursor, sig, text);
    ended = cursor.ended;
  } else {
    next_ = buffered.p;
  }
  finishScan(*this, ok, ended);
  if (ok && !fail()) x = composeValue<tablePowerOfTen>(sig.value(), text);
  return *this;
}

namespace {

// An integer's magnitude in the reader's 32 bits that wrap, and beside it
// the magnitude itself, held at kCap once beyond it.
struct WrappedInteger {
  static constexpr std::uint32_t kCap = 1u << 20;
  std::uint32_t wrapped;
  std::uint32_t capped;
  WrappedInteger(std::uint32_t x) : wrapped(x), capped(x < kCap ? x : kCap) {}
  WrappedInteger(std::uint32_t w, std::uint32_t c) : wrapped(w), capped(c < kCap ? c : kCap) {}
  WrappedInteger operator*(unsigned base) const { return {wrapped * base, capped * base}; }
  WrappedInteger operator+(unsigned digit) const { return {wrapped + digit, capped + digit}; }
};

// The one integer read of every target: the value modulo 2^32 in `v`, and
// whether the value as written lies in -32768 ... 32767. False when no read
// started (a condition was set, or the input ended in the whitespace before
// the item); the stream's condition tells the rest.
bool readIntegerBits(TextIn& in, std::uint32_t& v, bool& fits16) {
  if (!startRead(in)) return false;
  StreamCursor cursor{in};
  bool negative = false;
  WrappedInteger m = 0;
  bool ok = scanInteger(cursor, m, negative);
  v = negative ? 0u - m.wrapped : m.wrapped;
  fits16 = m.capped <= (negative ? 32768u : 32767u);
  finishScan(in, ok, cursor.ended);
  return true;
}

}  // namespace

TextIn& TextIn::operator>>(std::int32_t& n) {
  std::uint32_t v = 0;
  bool fits16 = false;
  if (readIntegerBits(*this, v, fits16)) n = fail() ? 0 : static_cast<std::int32_t>(v);
  return *this;
}

TextIn& TextIn::operator>>(std::int16_t& n) {
  std::uint32_t v = 0;
  bool fits16 = false;
  if (readIntegerBits(*this, v, fits16) && !fail())
    n = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  return *this;
}

TextIn& TextIn::readInt16InRange(std::int16_t& n) {
  std::uint32_t v = 0;
  bool fits16 = false;
  if (readIntegerBits(*this, v, fits16) && !fail()) {
    if (fits16)
      n = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    else
      setstate(kFail);
  }
  return *this;
}

TextIn& TextIn::operator>>(std::string& word) {
  if (!startRead(*this)) return *this;
  word.clear();
  for (;;) {
    const char* p = next_;
    while (p != end_ && !isWhitespace(static_cast<unsigned char>(*p))) ++p;
    word.append(next_, p);
    next_ = p;
    if (p != end_) return *this;
    if (!refill()) {
      if (!bad()) setstate(kEof);
      return *this;
    }
  }
}

bool TextIn::readWord(std::string& word, std::size_t most) {
  if (!startRead(*this)) return false;
  word.clear();
  bool cut = false;
  for (;;) {
    const char* p = next_;
    while (p != end_ && !isWhitespace(static_cast<unsigned char>(*p))) ++p;
    const std::size_t run = static_cast<std::size_t>(p - next_);
    const std::size_t take = std::min(run, most - word.size());
    word.append(next_, take);
    cut = cut || take < run;
    next_ = p;
    if (p != end_) return cut;
    if (!refill()) {
      if (!bad()) setstate(kEof);
      return cut;
    }
  }
}

namespace {

// 64 bits that stop at kIntegerCap instead of wrapping.
struct CappedInteger {
  std::uint64_t v;
  CappedInteger(std::uint64_t x) : v(x) {}
  CappedInteger operator*(unsigned base) const {
    return v > kIntegerCap / base ? kIntegerCap : v * base;
  }
  CappedInteger operator+(unsigned digit) const { return std::min(v + digit, kIntegerCap); }
};

}  // namespace

const char* scanDecimalDigits(const char* p, const char* end, DecimalDigits& d, bool& ok) {
  BufferCursor cursor{p, end};
  FastSignificand sig;
  DecimalText text;
  ok = scanDecimal(cursor, sig, text);
  d.digits = sig.value();
  d.scale = text.exponent - text.fraction_digits;
  d.negative = text.negative;
  return cursor.p;
}

double decimalValue(const DecimalDigits& d) {
  DecimalText text;
  text.negative = d.negative;
  text.exponent = d.scale;
  return composeValue<tablePowerOfTen>(d.digits, text);
}

const char* scanIntegerDigits(const char* p, const char* end, std::uint64_t& magnitude,
                              bool& negative, bool& ok) {
  BufferCursor cursor{p, end};
  CappedInteger v = 0;
  ok = scanInteger(cursor, v, negative);
  magnitude = v.v;
  return cursor.p;
}

}  // namespace numtext
