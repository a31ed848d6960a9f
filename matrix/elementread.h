// The element text of a large matrix, read on several threads.
//
// The stream reads a large block ahead (only from a source that allows it:
// a regular file, text in memory). The whole items of the block are cut into
// pieces at whitespace; the pieces are scanned side by side, first to count
// the plain numbers each begins with, then to store them at their places.
// Every value is the one `in >> x` gives, and the stream is left where the
// element-by-element loop would leave it. The first item that is not a plain
// number (or a block without whitespace) hands the rest back to that loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "matrix/workers.h"
#include "numtext/numform.h"
#include "numtext/textstream.h"

namespace tmatrix {

// Matrices with fewer elements are read element by element.
inline constexpr std::size_t kParallelReadElements = std::size_t{1} << 16;

// Bytes read ahead at a time, and the text of one piece.
inline constexpr std::size_t kReadBlockBytes = std::size_t{1} << 23;
inline constexpr std::size_t kReadPieceBytes = std::size_t{1} << 17;

class ElementReader {
 public:
  // Blocks and pieces of other sizes serve the tests.
  ElementReader(double* a, std::size_t count, unsigned workers,
                std::size_t block_bytes = kReadBlockBytes,
                std::size_t piece_bytes = kReadPieceBytes)
      : a_(a),
        count_(count),
        workers_(workers),
        blockBytes_(block_bytes),
        pieceBytes_(piece_bytes) {}

  // Reads elements from the start while the text allows; returns how many.
  // The rest, from the stream's position on, is for the element loop.
  std::size_t read(numtext::TextIn& in) {
    std::size_t done = 0;
    while (done < count_ && in.good() && in.readAhead(blockBytes_)) {
      const char* begin = in.bufferBegin();
      const char* last = in.bufferEnd();
      // Whole items only: the block up to its last whitespace.
      while (last != begin && !numtext::isWhitespace(last[-1])) --last;
      if (last == begin) break;
      bool plain = true;
      const char* stop = readBlock(begin, last, count_ - done, done, plain);
      in.advanceTo(stop);
      if (!plain) break;
    }
    return done;
  }

 private:
  struct Piece {
    const char* begin;
    const char* end;
    std::size_t plain;  // plain numbers it begins with
    const char* stop;   // where they end: `end` when nothing else follows
    std::size_t first;  // element of its first number, from the block's start
    const char* past;   // just past the last number stored
  };

  // The plain numbers of [begin, last), at most `wanted`, stored from
  // element `done` on (which it advances). Returns where the stream goes on;
  // `plain` is cleared when an item that is not plain stopped the reading.
  const char* readBlock(const char* begin, const char* last, std::size_t wanted, std::size_t& done,
                        bool& plain) {
    cut(begin, last);
    const unsigned parts = static_cast<unsigned>(pieces_.size());
    WorkerPool::shared().run(parts, workers_, [&](unsigned k) {
      Piece& p = pieces_[k];
      p.plain =
          numtext::readPlainNumbers(p.begin, p.end, static_cast<std::size_t>(-1), nullptr, &p.stop);
    });
    // The pieces up to the one that holds the last element wanted, or up to
    // the first one with an item that is not plain.
    std::size_t offset = 0;
    unsigned used = 0;
    bool all_plain = true;
    while (used < parts && offset < wanted) {
      Piece& p = pieces_[used++];
      p.first = offset;
      offset += p.plain;
      if (p.stop != p.end) {
        all_plain = false;
        break;
      }
    }
    double* const to = a_ + done;
    WorkerPool::shared().run(used, workers_, [&](unsigned k) {
      Piece& p = pieces_[k];
      const std::size_t take = std::min(p.plain, wanted - std::min(wanted, p.first));
      numtext::readPlainNumbers(p.begin, p.end, take, to + p.first, &p.past);
    });
    const Piece& end_piece = pieces_[used - 1];
    if (offset >= wanted) {
      done += wanted;
      return end_piece.past;
    }
    done += offset;
    plain = all_plain;
    return all_plain ? last : end_piece.stop;
  }

  // Pieces of about pieceBytes_, each but the last ending at whitespace.
  void cut(const char* begin, const char* last) {
    pieces_.clear();
    const std::size_t bytes = static_cast<std::size_t>(last - begin);
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(WorkerPool::kMaxParts, bytes / pieceBytes_));
    const char* from = begin;
    for (std::size_t k = 1; k <= parts; ++k) {
      const char* to = k == parts ? last : begin + bytes * k / parts;
      if (to < from) to = from;
      while (to != last && !numtext::isWhitespace(*to)) ++to;
      pieces_.push_back(Piece{from, to, 0, from, 0, from});
      from = to;
    }
  }

  double* a_;
  std::size_t count_;
  unsigned workers_;
  std::size_t blockBytes_, pieceBytes_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_;
};

// Reads as many of the `count` elements at `a` as `in` allows in the way
// above, on `workers` threads; returns how many. 0 (nothing read) when one
// worker is all there is or the stream cannot read ahead.
inline std::size_t readElementText(double* a, std::size_t count, numtext::TextIn& in,
                                   unsigned workers) {
  if (workers <= 1 || count < kParallelReadElements) return 0;
  ElementReader reader(a, count, workers);
  return reader.read(in);
}

}  // namespace tmatrix
