// Whole numbers of text in memory, by the reader's own steps: the value
// `in >> x` would give and where the number stops, as from_chars tells it,
// without a stream.
#pragma once

#include <cstdint>
#include <string_view>

namespace numtext {

// A double of the reader's form at the start of [p, end): `ok` when there
// is one, its value, and where it stops (where the reader stopped when not).
// `range` tells whether the text's value is beyond the largest double (the
// reader gives that double) or so small that the reader gives 0 for digits
// that are not all 0.
struct NumberParse {
  enum class Range { kInRange, kBeyond, kToZero };
  double value = 0;
  const char* stop = nullptr;
  bool ok = false;
  Range range = Range::kInRange;
};
NumberParse parseNumber(const char* p, const char* end);

// An integer of the reader's form (0x hex, 0 octal, decimal): its value,
// exact below 2^62 in magnitude and capped there beyond (the reader keeps
// the low 32 bits of it).
struct IntegerParse {
  std::int64_t value = 0;
  const char* stop = nullptr;
  bool ok = false;
};
IntegerParse parseInteger(const char* p, const char* end);

// Whether all of `text` is one number (integer) of the reader's form, with
// nothing around it, and (a number) in the double's range; its value in `x`
// (`n`) when it is.
bool wholeNumber(std::string_view text, double& x);
bool wholeInteger(std::string_view text, std::int64_t& n);

}  // namespace numtext
