// The parallel element reader on arbitrary bytes, against the element loop.
//
// Input: byte 0 picks how the source hands out its bytes (chunk size, and a
// device error instead of a plain end) and whether a piece has room for only
// 3 numbers (else for all it may hold), byte 1 the block and piece sizes and
// how many elements are wanted, the rest is the text. The same elements are
// read from two streams: one by the threads (then the loop for what they
// left), the other by the loop alone. Both must give the same values, the
// same condition and leave the same bytes unread.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "matrix/elementread.h"

namespace {

constexpr long kChunks[8] = {1, 2, 3, 7, 16, 61, 4096, 1 << 20};
constexpr std::size_t kBlocks[4] = {8, 32, 256, 4096};
constexpr std::size_t kPieces[4] = {1, 4, 16, 100};

struct Outcome {
  std::vector<double> values;
  unsigned state;
  std::size_t taken;
};

Outcome readElements(const char* text, std::size_t size, long chunk, bool fail_at_end,
                     std::size_t count, bool threads, std::size_t block, std::size_t piece,
                     std::size_t room) {
  fuzz::StringSource source = fuzz::memorySource(text, size, chunk, fail_at_end, threads);
  numtext::TextIn in(&source);
  Outcome o{std::vector<double>(count, -7.25), 0, 0};
  std::size_t k = 0;
  if (threads) {
    tmatrix::ElementReader reader(o.values.data(), count, 3, block, piece, room);
    k = reader.read(in);
  }
  for (; k < count; ++k) in >> o.values[k];
  o.state = in.rdstate();
  o.taken = fuzz::consumed(in, source);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long chunk = kChunks[data[0] & 7];
  const bool fail_at_end = (data[0] & 8) != 0;
  const std::size_t room = (data[0] & 16) != 0 ? 3 : 0;
  const std::size_t block = kBlocks[data[1] & 3];
  const std::size_t piece = kPieces[(data[1] >> 2) & 3];
  const std::size_t count = 1 + (data[1] >> 4) * 7;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const std::size_t n = size - 2;

  const Outcome loop = readElements(text, n, chunk, fail_at_end, count, false, block, piece, room);
  const Outcome fast = readElements(text, n, chunk, fail_at_end, count, true, block, piece, room);
  FUZZ_CHECK(fast.state == loop.state, "state %u, loop %u; input %s", fast.state, loop.state,
             fuzz::hex(data, size).c_str());
  FUZZ_CHECK(fast.taken == loop.taken, "took %zu bytes, loop %zu; input %s", fast.taken, loop.taken,
             fuzz::hex(data, size).c_str());
  for (std::size_t k = 0; k < count; ++k)
    FUZZ_CHECK(std::memcmp(&fast.values[k], &loop.values[k], sizeof(double)) == 0,
               "element %zu: %a, loop %a; input %s", k, fast.values[k], loop.values[k],
               fuzz::hex(data, size).c_str());
  return 0;
}
