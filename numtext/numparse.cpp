#include "numtext/numparse.h"

#include "numtext/numscan.h"

namespace numtext {

NumberParse parseNumber(const char* p, const char* end) {
  NumberParse r;
  DecimalDigits d;
  r.stop = scanDecimalDigits(p, end, d, r.ok);
  if (r.ok) r.value = decimalValue(d);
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
  if (!r.ok || r.stop != end) return false;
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
