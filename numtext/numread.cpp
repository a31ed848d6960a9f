// Reading numbers and words from a TextIn.
//
// Scanning (which characters form the item, what is left unread) is kept
// apart from computing the value. A double's digits are accumulated as
// v = v * 10 + digit in extended precision, then scaled once by a power of ten
// formed in double (or, beyond the double range, by the exact power). The buffered fast path gives
// the same value bit for bit: the significand is kept in an integer while it is exact there, the
// digits after it take the plain loop's own steps (several numbers' at once where the element
// reader reads them), and the powers come from a table built by the same bit loop.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  extended::Extended value() const {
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

// The exponent of a buffered scan at p, at its e or E: a sign and fewer
// than four digits. Its end is past them, or null for a malformed exponent
// or a longer one, which the general scan must decide.
struct ShortExponent {
  const char* end;
  int value;
};
ShortExponent scanShortExponent(const char* p) {
  const char* q = p + 1;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!isDigit(*q)) return {nullptr, 0};
  int exponent = 0;
  for (; isDigit(*q) && exponent < 1000; ++q) exponent = exponent * 10 + (*q - '0');
  if (isDigit(*q)) return {nullptr, 0};
  return {q, negative ? -exponent : exponent};
}

// The significand of any number as the plain loop builds it, split where the
// digits stop mattering: the first 19 significant digits are exact in the
// integer; the 20th to 22nd go in by v = v * 10 + digit; each later one only
// multiplies, for v * 10 is then at least 10^22 > 2^73, whose unit 2^10 is
// more than twice any digit, so that the sum rounds back to v * 10.
struct LongSignificand {
  std::uint64_t m = 0;         // the first 19 significant digits, or all
  long tail = 0;               // the significant digits after those
  unsigned char next[3] = {};  // the first three of them
  long added() const { return std::min(tail, 3L); }
};

// Where the extended type is the x87's, its own arithmetic (the plain loop's,
// faster than integer steps) takes the digits; the software type's build
// takes them by the integer rounding steps of WideSignificand.
extended::Extended significandValue(const LongSignificand& s) {
  if constexpr (extended::kSoftExtended) {
    WideSignificand w;
    w.m = s.m;
    for (long i = 0; i < s.added(); ++i) w.add(s.next[i]);
    for (long i = 3; i < s.tail && w.e < WideSignificand::kInfinite; ++i) w.timesTen();
    return w.value();
  } else {
    extended::Extended v = extended::Extended(s.m);
    for (long i = 0; i < s.added(); ++i) v = v * 10 + s.next[i];
    for (long i = 3; i < s.tail; ++i) v = v * 10;
    return v;
  }
}

// Eight bytes of text as one integer, the first byte lowest.
std::uint64_t eightBytes(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, w >>= 8) r = r << 8 | (w & 0xFF);
    w = r;
  }
  return w;
}

// Whether all eight bytes of w are digits.
bool eightDigits(std::uint64_t w) {
  return (((w + 0x4646464646464646) | (w - 0x3030303030303030)) & 0x8080808080808080) == 0;
}

// The value of eight digits (from eightBytes): pairs, then fours, then all,
// each step a multiplication of every part at once.
std::uint64_t eightDigitsValue(std::uint64_t w) {
  w -= 0x3030303030303030;
  w = w * 10 + (w >> 8);
  const std::uint64_t pairs = 0x000000FF000000FF;
  w = ((w & pairs) * (100 + (std::uint64_t{1000000} << 32)) +
       ((w >> 16) & pairs) * (1 + (std::uint64_t{10000} << 32))) >>
      32;
  return w;
}

// Past the digits from p on, no further than end, where a byte that is not
// a digit stands; eight bytes at a time while they lie before end.
const char* skipDigits(const char* p, const char* end) {
  while (end - p >= 8 && eightDigits(eightBytes(p))) p += 8;
  while (isDigit(*p)) ++p;
  return p;
}

// m * 10^count + the value of the `count` digits at p (m * 10^count below
// 2^64).
std::uint64_t appendDigits(std::uint64_t m, const char* p, long count) {
  for (; count >= 8; count -= 8, p += 8) m = m * 100'000'000 + eightDigitsValue(eightBytes(p));
  for (; count > 0; --count, ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return m;
}

// What the buffered scan of a number's text found.
struct LongText {
  bool negative = false;
  LongSignificand sig;
  long significant = 0;  // digits from the first that is not 0
  long fraction = 0;     // digits after the point
  int exponent = 0;
  const char* digits;  // the text after the sign
  const char* end;     // past the number
  long scale() const { return exponent - fraction; }
};

// Any number with an exponent of fewer than four digits, whole in the
// buffer [p, end] (which a byte other than a digit, a point or an exponent
// ends, as end[0] does). False when it is not, and the general scan must
// decide.
bool scanLongText(const char* p, const char* end, LongText& t) {
  t.negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  t.digits = p;
  while (*p == '0') ++p;
  const char* whole = p;  // the whole part's significant digits
  p = skipDigits(p, end);
  const char* point = p;
  const char* first = p;  // the fraction's digits, and its significant ones
  const char* fraction = p;
  if (*p == '.') {
    first = ++p;
    if (whole == point)
      while (*p == '0') ++p;
    fraction = p;
    p = skipDigits(p, end);
  }
  t.fraction = p - first;
  if (point == t.digits && t.fraction == 0) return false;  // no digit
  // The significant digits: [whole, point), then [fraction, p).
  const long in_whole = point - whole;
  t.significant = in_whole + (p - fraction);
  if (*p == 'e' || *p == 'E') {
    const ShortExponent e = scanShortExponent(p);
    if (e.end == nullptr) return false;
    p = e.end;
    t.exponent = e.value;
  }
  t.end = p;
  const auto digit = [&](long i) {
    return static_cast<unsigned>((i < in_whole ? whole[i] : fraction[i - in_whole]) - '0');
  };
  const long head = std::min(t.significant, 19L);
  const long head_whole = std::min(head, in_whole);
  t.sig.m = appendDigits(appendDigits(0, whole, head_whole), fraction, head - head_whole);
  t.sig.tail = t.significant - head;
  for (long i = 0; i < t.sig.added(); ++i)
    t.sig.next[i] = static_cast<unsigned char>(digit(19 + i));
  return true;
}

// The value the general scan gives for the text, and v (its digits) in
// `digits_value`. With at most 19 significant digits and a scale beyond the
// double range v is the text's own value, exact: the nearest double to
// v * 10^n, which composeValue would give, is the nearest to the text.
double longTextValue(const LongText& t, extended::Extended& digits_value) {
  if (t.significant <= 19 && t.scale() < -kMaxFinitePower && t.sig.m != 0) {
    digits_value = extended::Extended(t.sig.m);
    double x = 0;
    if (std::from_chars(t.digits, t.end, x).ec != std::errc())
      x = 0;  // below half the least subnormal
    return t.negative ? -x : x;
  }
  digits_value = significandValue(t.sig);
  return composeValue<tablePowerOfTen>(digits_value,
                                       DecimalText{t.negative, t.fraction, t.exponent});
}

// The scan and value of any number with an exponent of fewer than four
// digits, whole in the buffer: its end with x and `digits_value` (v) set, or
// nullptr when the general scan must decide.
[[gnu::noinline]] const char* scanLongDecimal(const char* p, const char* end, double& x,
                                              extended::Extended& digits_value) {
  LongText t;
  if (!scanLongText(p, end, t)) return nullptr;
  x = longTextValue(t, digits_value);
  return t.end;
}

// Whether x, read from digits of value v, lies in the double range as its
// text does: neither the largest double (which overflow gives) nor 0 from
// digits that are not all zeros.
bool inDoubleRange(double x, extended::Extended v) {
  return x == 0 ? v == 0 : std::fabs(x) != DBL_MAX;
}

// Whether a text's value may wait in a LongBatch: at least 22 significant
// digits (three added, the rest multiplications) and a scale whose power is
// in the table, its value between 10^-291 and 10^300 (the digits' value is
// within a hair of 10^(significant - 1) ... 10^significant), so in the
// double range: it is plain, whatever its last bits.
bool waitsInBatch(const LongText& t) {
  const long n = t.scale();
  return t.sig.tail >= 3 && n >= -kMaxFinitePower && t.significant + n <= 300 &&
         t.significant + n >= -290;
}

// Long significands whose values wait, so that the chains of rounded
// multiplications of several run side by side: each step depends on the one
// before, and one chain alone leaves the core mostly idle. Every value is
// the one significandValue and composeValue give, by the same operations.
class LongBatch {
 public:
  static constexpr int kLanes = 4;
  void add(const LongText& t, double* to) {
    sig_[size_] = t.sig;
    text_[size_] = DecimalText{t.negative, t.fraction, t.exponent};
    to_[size_] = to;
    if (++size_ == kLanes) flush();
  }
  void flush() {
    if (size_ == kLanes) {
      flushLanes();
    } else {
      for (int j = 0; j < size_; ++j)
        *to_[j] = composeValue<tablePowerOfTen>(significandValue(sig_[j]), text_[j]);
    }
    size_ = 0;
  }

 private:
  // Every lane has at least three added digits.
  void flushLanes() {
    long common = sig_[0].tail;
    for (int j = 1; j < kLanes; ++j) common = std::min(common, sig_[j].tail);
    extended::Extended v[kLanes];
    if constexpr (extended::kSoftExtended) {
      // A value waits only while it is finite: no lane reaches kInfinite.
      WideSignificand w[kLanes];
      for (int j = 0; j < kLanes; ++j) w[j].m = sig_[j].m;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < kLanes; ++j) w[j].add(sig_[j].next[i]);
      for (long i = 3; i < common; ++i)
        for (int j = 0; j < kLanes; ++j) w[j].timesTen();
      for (int j = 0; j < kLanes; ++j) {
        for (long i = common; i < sig_[j].tail; ++i) w[j].timesTen();
        v[j] = w[j].value();
      }
    } else {
      for (int j = 0; j < kLanes; ++j) v[j] = extended::Extended(sig_[j].m);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < kLanes; ++j) v[j] = v[j] * 10 + sig_[j].next[i];
      for (long i = 3; i < common; ++i)
        for (int j = 0; j < kLanes; ++j) v[j] = v[j] * 10;
      for (int j = 0; j < kLanes; ++j)
        for (long i = common; i < sig_[j].tail; ++i) v[j] = v[j] * 10;
    }
    for (int j = 0; j < kLanes; ++j) *to_[j] = composeValue<tablePowerOfTen>(v[j], text_[j]);
  }

  LongSignificand sig_[kLanes];
  DecimalText text_[kLanes];
  double* to_[kLanes];
  int size_ = 0;
};

// The common item, whole in the buffer: at most 19 digits (so the integer
// holds the plain loop's value exactly) and a scale n in -308 ... 289, where
// the power is finite and the product of fewer than 10^19 by it cannot
// overflow. Returns the end of the item with x set, or nullptr when
// the long scan or the general path must decide.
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
  if (*p == 'e' || *p == 'E') {
    const ShortExponent e = scanShortExponent(p);
    if (e.end == nullptr) return nullptr;
    p = e.end;
    exponent = e.value;
  }
  long n = exponent - fraction;
  if (n < -kMaxFinitePower || n > kMaxFinitePower - 19) return nullptr;
  if constexpr (!kValue) return p;
  if (n == 0 && m < std::uint64_t{1} << 63) {
    // An integer: v is m, exact, and one rounding makes it a double.
    const double d = static_cast<double>(static_cast<std::int64_t>(m));
    x = negative ? -d : d;
    return p;
  }
  extended::Extended v = extended::Extended(m);
  if (n < 0) v = v / kPowers.p[-n];
  if (n > 0) v = v * kPowers.p[n];
  x = static_cast<double>(negative ? -v : v);
  return p;
}

// An item the short scan leaves, off the common path, followed by
// whitespace: by the long scan (its value stored at `to`, or left to
// `batch`, when kStore), else by the general scan of the buffered path.
// Returns its end, or nullptr when it is not such a plain number.
template <bool kStore>
[[gnu::noinline]] const char* readOtherDecimal(const char* p, const char* end, double* to,
                                               LongBatch& batch) {
  double x = 0;
  LongText t;
  if (scanLongText(p, end, t)) {
    if (!isWhitespace(static_cast<unsigned char>(*t.end))) return nullptr;
    if (waitsInBatch(t)) {
      if constexpr (kStore) batch.add(t, to);
      return t.end;
    }
    extended::Extended v = 0;
    x = longTextValue(t, v);
    if (!inDoubleRange(x, v)) return nullptr;
    if constexpr (kStore) *to = x;
    return t.end;
  }
  FastSignificand sig;
  DecimalText text;
  BufferCursor cursor{p, end + 1};
  if (!scanDecimal(cursor, sig, text) || cursor.ran_out) return nullptr;
  x = composeValue<tablePowerOfTen>(sig.value(), text);
  if (!inDoubleRange(x, sig.value())) return nullptr;
  if constexpr (kStore) *to = x;
  return cursor.p;
}

template <bool kStore>
std::size_t readPlainItems(const char* p, const char* end, std::size_t max, double* out,
                           const char** stop) {
  std::size_t count = 0;
  LongBatch batch;
  while (count < max) {
    const char* item = p;
    while (item != end && isWhitespace(static_cast<unsigned char>(*item))) ++item;
    if (item == end) {
      p = end;
      break;
    }
    double value;
    const char* item_end = scanShortDecimal<kStore>(item, value);
    if (item_end != nullptr) {
      if constexpr (kStore) out[count] = value;
    } else {
      item_end = readOtherDecimal<kStore>(item, end, kStore ? out + count : nullptr, batch);
    }
    if (item_end == nullptr || !isWhitespace(static_cast<unsigned char>(*item_end))) {
      p = item;
      break;
    }
    ++count;
    p = item_end;
  }
  batch.flush();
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
    if (item_end == nullptr) item_end = scanLongDecimal(p, end_, value, digits);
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
