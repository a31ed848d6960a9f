// The number reader on arbitrary bytes: double, `int` (16-bit) and `long`
// (32-bit) targets read one after another from the same stream.
//
// Input: byte 0 picks how the source hands out its bytes (chunk size, and a
// device error instead of a plain end), byte 1 the form of each read, the
// rest is the text. The same reads run on two streams: one reads doubles by
// the buffered fast path, the other by the plain reference; both must agree
// on the value, the bytes taken and the condition after every read.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace {

using numtext::kBad;
using numtext::kEof;
using numtext::kFail;
using numtext::kGood;

constexpr long kChunks[8] = {1, 2, 3, 7, 16, 61, 4096, 1 << 20};
constexpr int kMaxReads = 64;

bool allWhitespace(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!numtext::isWhitespace(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One stream and the targets of its reads; the targets keep their values
// from read to read, so "keeps its target" is checked against the last one.
struct Reader {
  Reader(const char* p, std::size_t n, long chunk, bool failAtEnd)
      : source(fuzz::memorySource(p, n, chunk, failAtEnd)), in(&source) {}
  fuzz::StringSource source;
  numtext::TextIn in;
  double d = 7.25;
  std::int16_t i16 = -12345;
  std::int32_t i32 = 0x5a5a5a5a;
};

enum Form { kDouble, kInt, kLong };

// What one read did, for comparing the two streams.
struct Step {
  unsigned state;
  std::size_t taken;
  double d;
  std::int16_t i16;
  std::int32_t i32;
};

Step readOne(Reader& r, Form form, bool plain, const char* text, std::size_t size, bool failAtEnd) {
  const unsigned before = r.in.rdstate();
  const std::size_t takenBefore = fuzz::consumed(r.in, r.source);
  const double d = r.d;
  const std::int16_t i16 = r.i16;
  const std::int32_t i32 = r.i32;
  switch (form) {
    case kDouble:
      if (plain)
        numtext::readDoublePlain(r.in, r.d);
      else
        r.in >> r.d;
      break;
    case kInt:
      r.in >> r.i16;
      break;
    case kLong:
      r.in >> r.i32;
      break;
  }
  const unsigned after = r.in.rdstate();
  const std::size_t taken = fuzz::consumed(r.in, r.source);
  const char* path = plain ? "plain" : "fast";

  FUZZ_CHECK(taken >= takenBefore && taken <= size, "%s: taken %zu -> %zu of %zu", path,
             takenBefore, taken, size);
  FUZZ_CHECK(after == kGood || after == kEof || after == kFail || after == (kEof | kFail) ||
                 (failAtEnd && after == (kBad | kFail)),
             "%s: condition %u", path, after);
  FUZZ_CHECK(std::isfinite(r.d), "%s: stored %a", path, r.d);
  if (before != kGood) {
    // A stream with any condition set reads nothing.
    FUZZ_CHECK(
        after == before && taken == takenBefore && sameBits(r.d, d) && r.i16 == i16 && r.i32 == i32,
        "%s: read on a stream in condition %u changed something", path, before);
  } else if (r.in.fail()) {
    // A failed read keeps its target; a `long` gets 0 unless the input
    // ended (or broke) while skipping whitespace.
    const bool onlyBlanks = allWhitespace(text + takenBefore, size - takenBefore);
    FUZZ_CHECK(sameBits(r.d, d) && r.i16 == i16, "%s: failed read changed its target", path);
    if (form == kLong)
      FUZZ_CHECK(r.i32 == (onlyBlanks ? i32 : 0), "%s: failed long read stored %d", path,
                 static_cast<int>(r.i32));
    FUZZ_CHECK(!onlyBlanks || taken == size, "%s: whitespace left after the end", path);
  } else {
    FUZZ_CHECK(taken > takenBefore, "%s: a read succeeded without taking a byte", path);
    FUZZ_CHECK(form == kDouble || sameBits(r.d, d), "%s: integer read changed the double", path);
  }
  return {after, taken, r.d, r.i16, r.i32};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long chunk = kChunks[data[0] & 7];
  const bool failAtEnd = (data[0] & 8) != 0;
  const unsigned forms = data[1];
  const char* text = reinterpret_cast<const char*>(data + 2);
  const std::size_t n = size - 2;

  Reader fast(text, n, chunk, failAtEnd);
  Reader plain(text, n, chunk, failAtEnd);
  for (int i = 0; i < kMaxReads; ++i) {
    const unsigned pick = (forms >> (2 * (i % 4))) & 3;
    const Form form = pick == 1 ? kInt : pick == 2 ? kLong : kDouble;
    const bool wasGood = fast.in.good();
    Step a = readOne(fast, form, false, text, n, failAtEnd);
    Step b = readOne(plain, form, true, text, n, failAtEnd);
    FUZZ_CHECK(a.state == b.state && a.taken == b.taken && sameBits(a.d, b.d) && a.i16 == b.i16 &&
                   a.i32 == b.i32,
               "read %d (form %u): fast {state %u, taken %zu, %a} plain {state %u, taken %zu, "
               "%a}; input %s",
               i, pick, a.state, a.taken, a.d, b.state, b.taken, b.d,
               fuzz::hex(data, size).c_str());
    if (!wasGood) break;  // one read on a stream with a condition set is enough
  }
  return 0;
}
