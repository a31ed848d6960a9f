#include "numtext/numparse.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

#include "numtext/numscan.h"

namespace numtext {

namespace {

// Whether the number text [p, stop), which the reader made the largest
// double, stands for a value beyond it (the correctly rounded reading
// overflows); the reader's own rounding decides below that.
bool beyondLargest(const char* p, const char* stop) {
  if (*p == '+' || *p == '-') ++p;
  double x = 0;
  return std::from_chars(p, stop, x).ec == std::errc::result_out_of_range;
}

}  // namespace

NumberParse parseNumber(const char* p, const char* end) {
  NumberParse r;
  DecimalDigits d;
  r.stop = scanDecimalDigits(p, end, d, r.ok);
  if (!r.ok) return r;
  r.value = decimalValue(d);
  if (r.value == 0 && d.digits != 0) r.range = NumberParse::Range::kToZero;
  if (std::fabs(r.value) == DBL_MAX && beyondLargest(p, r.stop))
    r.range = NumberParse::Range::kBeyond;
  return r;
}

IntegerParse parseInteger(const char* p, const char* end) {
  IntegerParse r;
  std::uint64_t magnitude = 0;
  bool negative = false;
  r.stop = scanIntegerDigits(p, end, magnitude, negative, r.ok);
  if (r.ok) {
    const auto v = static_cast<std::int64_t>(magnitude);
    r.value = negative ? -v : v;
  }
  return r;
}

bool wholeNumber(std::string_view text, double& x) {
  const char* end = text.data() + text.size();
  const NumberParse r = parseNumber(text.data(), end);
  if (!r.ok || r.stop != end || r.range != NumberParse::Range::kInRange) return false;
  x = r.value;
  return true;
}

bool wholeInteger(std::string_view text, std::int64_t& n) {
  const char* end = text.data() + text.size();
  const IntegerParse r = parseInteger(text.data(), end);
  if (!r.ok || r.stop != end) return false;
  n = r.value;
  return true;
}

}  // namespace numtext
