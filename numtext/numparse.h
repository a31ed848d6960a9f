// Whole numbers of text in memory, by the reader's own steps: the value
// `in >> x` would give and where the number stops, as from_chars tells it,
// without a stream.
#pragma once

#include <cstdint>
#include <string_view>

namespace numtext {

// A double of the reader's form at the start of [p, end): `ok` when there
// is one, its value, and where it stops (where the reader stopped when not).
struct NumberParse {
  double value = 0;
  const char* stop = nullptr;
  bool ok = false;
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
// nothing around it; its value in `x` (`n`) when it is.
bool wholeNumber(std::string_view text, double& x);
bool wholeInteger(std::string_view text, std::int64_t& n);

}  // namespace numtext
