// The element text of a large matrix, read on several threads.
//
// The stream reads a large block ahead (only from a source that allows it:
// a regular file, text in memory). The whole items of the block are cut into
// pieces at whitespace, and each piece is read once, side by side, for the
// plain numbers it begins with; their values go to the matrix as soon as the
// numbers of the pieces before are counted, each piece's by one copy from
// the cache of the thread that read it (one thread alone reads a block as
// one piece, straight into its places). Every value is the one `in >> x`
// gives, and the stream is left where the element-by-element loop would
// leave it. The first item that is not a plain number (or a block without
// whitespace) hands the rest back to that loop; no element past it is
// written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "matrix/storage.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"

namespace tmatrix {

// Matrices with fewer elements are read element by element.
inline constexpr std::size_t kParallelReadElements = std::size_t{1} << 16;

// Bytes read ahead at a time, and the text of one piece (pieces are cut
// from pieceBytes up to twice that). A block's values wait for their places
// in rooms of their own, at most 4 bytes for each byte of text: 16 MiB for a
// block of one-digit numbers, 5 MiB for one of numbers like 0.776.
inline constexpr std::size_t kReadBlockBytes = std::size_t{1} << 22;
inline constexpr std::size_t kReadPieceBytes = std::size_t{1} << 16;

// The shared pool as a stream's part runner: a file's next block is read in
// parts side by side.
class PoolRunner final : public numtext::PartRunner {
 public:
  explicit PoolRunner(unsigned workers) : workers_(workers) {}
  void run(unsigned parts, const std::function<void(unsigned)>& task) override {
    parallel::WorkerPool::shared().run(parts, workers_, task);
  }

 private:
  unsigned workers_;
};

class ElementReader {
 public:
  // A piece's room holds every number it can hold (each takes at least two
  // bytes, but a piece may be twice pieceBytes long). Blocks, pieces and
  // rooms of other sizes serve the tests.
  ElementReader(double* a, std::size_t count, unsigned workers,
                std::size_t block_bytes = kReadBlockBytes,
                std::size_t piece_bytes = kReadPieceBytes, std::size_t piece_values = 0)
      : a_(a),
        count_(count),
        workers_(workers),
        blockBytes_(block_bytes),
        pieceBytes_(piece_bytes),
        pieceValues_(piece_values > 0 ? piece_values : piece_bytes + 1) {}

  // The text the reader passes, [begin, end) of the stream's buffer, is
  // told to `passed` (when set) before the stream moves on.
  using Passed = std::function<void(const char*, const char*)>;

  // Reads elements from the start while the text allows; returns how many.
  // The rest, from the stream's position on, is for the element loop.
  std::size_t read(numtext::TextIn& in, const Passed& passed = nullptr) {
    std::size_t done = 0;
    PoolRunner runner(workers_);
    numtext::PartRunner* const parts = workers_ > 1 ? &runner : nullptr;
    while (done < count_ && in.good() && in.readAhead(blockBytes_, parts)) {
      const char* begin = in.bufferBegin();
      const char* last = in.bufferEnd();
      // Whole items only: the block up to its last whitespace.
      while (last != begin && !numtext::isWhitespace(static_cast<unsigned char>(last[-1]))) --last;
      if (last == begin) break;
      bool plain = true;
      const char* stop = readBlock(begin, last, count_ - done, done, plain);
      if (stop == nullptr) break;  // no room for the values: the loop reads
      if (passed) passed(begin, stop);
      in.advanceTo(stop);
      if (!plain) break;
    }
    return done;
  }

 private:
  struct Piece {
    const char* begin;
    const char* end;
    std::size_t plain;  // plain numbers read from its start
    const char* stop;   // where they end: `end` when nothing else follows
    std::size_t first;  // element of its first number, from the block's start
  };

  // Values of piece k, at most pieceValues_ of them.
  double* valuesOf(unsigned k) { return values_.get() + std::size_t{k} * pieceValues_; }

  // The plain numbers of [begin, last), at most `wanted`, stored from
  // element `done` on (which it advances). Returns where the stream goes on,
  // or null (nothing read) when the values could not be given room; `plain`
  // is cleared when an item that is not plain stopped the reading.
  const char* readBlock(const char* begin, const char* last, std::size_t wanted, std::size_t& done,
                        bool& plain) {
    if (workers_ == 1) return readBlockAlone(begin, last, wanted, done, plain);
    cut(begin, last);
    const unsigned parts = static_cast<unsigned>(pieces_.size());
    if (parts > valuePieces_) {
      values_.reset(new (std::nothrow) double[std::size_t{parts} * pieceValues_]);
      valuePieces_ = values_ ? parts : 0;
      if (!values_) return nullptr;
    }
    // A piece that fills its room stops after the item that filled it, as
    // one that meets an item it cannot read stops before that item.
    parallel::WorkerPool::shared().run(parts, workers_, [&](unsigned k) {
      Piece& p = pieces_[k];
      p.plain = numtext::readPlainNumbers(p.begin, p.end, pieceValues_, valuesOf(k), &p.stop);
    });
    // The pieces up to the one that holds the last element wanted, or up to
    // the first one that stopped early.
    std::size_t offset = 0;
    unsigned used = 0;
    while (used < parts && offset < wanted) {
      Piece& p = pieces_[used++];
      p.first = offset;
      offset += p.plain;
      if (p.stop != p.end) break;
    }
    double* const to = a_ + done;
    parallel::WorkerPool::shared().run(used, workers_, [&](unsigned k) {
      const Piece& p = pieces_[k];
      const std::size_t take = std::min(p.plain, wanted - std::min(wanted, p.first));
      std::memcpy(to + p.first, valuesOf(k), take * sizeof(double));
    });
    const Piece& end_piece = pieces_[used - 1];
    if (offset >= wanted) {
      done += wanted;
      return pastItem(end_piece, wanted - end_piece.first);
    }
    done += offset;
    if (end_piece.stop == end_piece.end) return last;
    // An item that is not plain ends the block here; a full piece does not.
    plain = end_piece.plain == pieceValues_;
    return end_piece.stop;
  }

  // readBlock on the calling thread alone: the values go straight to their
  // places, the whole block being one piece.
  const char* readBlockAlone(const char* begin, const char* last, std::size_t wanted,
                             std::size_t& done, bool& plain) {
    const char* stop = begin;
    const std::size_t n = numtext::readPlainNumbers(begin, last, wanted, a_ + done, &stop);
    done += n;
    plain = n == wanted || stop == last;
    return stop;
  }

  // Just past the n-th plain number of piece p (n >= 1), where the element
  // loop leaves the stream after reading it.
  static const char* pastItem(const Piece& p, std::size_t n) {
    if (n == p.plain) {
      // Back from where the piece stopped, over the whitespace before it.
      const char* q = p.stop;
      while (numtext::isWhitespace(static_cast<unsigned char>(q[-1]))) --q;
      return q;
    }
    const char* past = p.begin;
    numtext::readPlainNumbers(p.begin, p.end, n, nullptr, &past);
    return past;
  }

  // Pieces of about pieceBytes_, each but the last ending at whitespace.
  void cut(const char* begin, const char* last) {
    pieces_.clear();
    const std::size_t bytes = static_cast<std::size_t>(last - begin);
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(parallel::WorkerPool::kMaxParts, bytes / pieceBytes_));
    const char* from = begin;
    for (std::size_t k = 1; k <= parts; ++k) {
      const char* to = k == parts ? last : begin + bytes * k / parts;
      if (to < from) to = from;
      while (to != last && !numtext::isWhitespace(static_cast<unsigned char>(*to))) ++to;
      pieces_.push_back(Piece{from, to, 0, from, 0});
      from = to;
    }
  }

  double* a_;
  std::size_t count_;
  unsigned workers_;
  std::size_t blockBytes_, pieceBytes_;
  std::size_t pieceValues_;  // room for the values of one piece
  std::vector<Piece> pieces_;
  std::unique_ptr<double[]> values_;  // room for valuePieces_ pieces
  unsigned valuePieces_ = 0;
};

// Maps the pages of the `count` elements at `a` before the reader's copies
// write them, in parts of whole 2 MiB spans: page faults of several threads
// in one such span wait on its page-table lock (on 15 cores that wait was a
// third of a large load's time).
inline void populateElementPages(double* a, std::size_t count) {
  const auto begin = reinterpret_cast<std::uintptr_t>(a);
  const std::uintptr_t end = begin + count * sizeof(double);
  const std::uintptr_t first_span = begin / kHugePageBytes;
  const std::size_t spans = static_cast<std::size_t>((end - 1) / kHugePageBytes - first_span + 1);
  parallel::forRowParts(
      spans, kHugePageBytes / sizeof(double), [&](std::size_t first, std::size_t last) {
        const std::uintptr_t from = std::max(begin, (first_span + first) * kHugePageBytes);
        const std::uintptr_t to = std::min(end, (first_span + last) * kHugePageBytes);
        populatePages(reinterpret_cast<void*>(from), to - from);
      });
}

// Reads as many of the `count` elements at `a` as `in` allows in the way
// above, on `workers` threads (one is the caller alone, which still reads a
// block faster than the element loop); returns how many. 0 (nothing read)
// for fewer than kParallelReadElements elements, or when the stream cannot
// read ahead. The text passed is told to `passed`, when set.
inline std::size_t readElementText(double* a, std::size_t count, numtext::TextIn& in,
                                   unsigned workers,
                                   const ElementReader::Passed& passed = nullptr) {
  if (count < kParallelReadElements) return 0;
  if (workers == 0) workers = 1;
  populateElementPages(a, count);
  ElementReader reader(a, count, workers);
  return reader.read(in, passed);
}

}  // namespace tmatrix
