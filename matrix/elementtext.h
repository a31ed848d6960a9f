// The element text of a large matrix, formatted on several threads, for
// one stream or for two at once (the screen and a report, say).
//
// The rows are cut into pieces of whole rows. Workers format pieces into a
// ring of buffers; the calling thread writes the pieces to the stream in
// order, and formats pieces itself while the next one is not ready. The
// stream's device receives exactly the bytes of the element-by-element loop
// (every field from numtext::formatDoubleField, each row ended by a newline
// as the device stores it); only the flushes come once a piece instead of
// once a row.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "numtext/numform.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"

namespace tmatrix {

// Matrices with fewer elements are written element by element: for them
// handing out pieces would cost more than it saves.
inline constexpr std::size_t kParallelWriteElements = std::size_t{1} << 16;

// Matrices of fewer elements but at least so many rows are written as
// pieces by the calling thread alone: each line of the element loop would
// be a transfer to the device of its own.
inline constexpr std::size_t kManyLines = 256;

// Elements in one piece of text (whole rows, at least one row): large
// enough that handing pieces over costs little beside formatting them, even
// on two cores.
inline constexpr std::size_t kPieceElements = std::size_t{1} << 15;
// Most pieces handed to the stream in one write.
inline constexpr std::size_t kGatherPieces = 16;

// Most streams one pass writes the text to.
inline constexpr std::size_t kMostOutputs = 2;

class ElementText {
 public:
  // The rows x cols doubles at `a`, row-major, each right-aligned in a field
  // of `width`, for `workers` threads (the caller's included), as text for
  // each of the `count` streams `outs` (their showpoint and line ends).
  ElementText(const double* a, std::size_t rows, std::size_t cols, int width,
              numtext::TextOut* const* outs, std::size_t count, unsigned workers)
      : a_(a), rows_(rows), cols_(cols), width_(width), outputs_(count) {
    std::size_t lineEndBytes = 0;
    for (std::size_t k = 0; k < count; ++k) {
      out_[k] = outs[k];
      showpoint_[k] = outs[k]->showpoint();
      lineEnd_[k] = outs[k]->lineEnd();
      lineEndBytes_[k] = std::strlen(lineEnd_[k]);
      lineEndBytes = std::max(lineEndBytes, lineEndBytes_[k]);
    }
    rowsPerPiece_ = std::min(rowsPerPiece(cols, count), rows);
    pieces_ = (rows + rowsPerPiece_ - 1) / rowsPerPiece_;
    // A slot for each thread and two more, so that a worker seldom waits
    // for the writer to empty one.
    slots_ = std::min<std::size_t>(std::size_t{workers} + 2, pieces_);
    // A field takes at most width + kMaxNumberText bytes, the most that
    // formatDoubleField may store.
    const std::size_t fieldBytes = static_cast<std::size_t>(width) + numtext::kMaxNumberText;
    textBytes_ = rowsPerPiece_ * (cols * fieldBytes + lineEndBytes);
    const std::size_t texts = slots_ * outputs_;
    text_.reset(new (std::nothrow) char[texts * textBytes_]);
    length_.reset(new (std::nothrow) std::size_t[texts]());
    holds_.reset(new (std::nothrow) std::size_t[slots_]());
  }

  // Rows in one piece when rows have `cols` elements and the piece holds a
  // text for each of `outputs` streams: the same memory whatever their count.
  static std::size_t rowsPerPiece(std::size_t cols, std::size_t outputs = 1) {
    return std::max<std::size_t>(1, kPieceElements / outputs / cols);
  }

  // False when the buffers could not be had.
  bool ready() const { return text_ && length_ && holds_; }

  // Writes the whole text to each stream, none of which has failed. Once a
  // write to a stream fails nothing more goes to it; the workers stop when
  // every stream has failed.
  void write(unsigned workers) {
    parallel::WorkerPool::shared().run(workers, workers, [&](unsigned part) {
      if (part == 0)
        writePieces();
      else
        formatPieces();
    });
  }

 private:
  // The text of piece i for stream k.
  char* text(std::size_t piece, std::size_t k) {
    return text_.get() + (piece % slots_ * outputs_ + k) * textBytes_;
  }
  std::size_t& length(std::size_t piece, std::size_t k) {
    return length_[piece % slots_ * outputs_ + k];
  }

  // The texts of piece i in its slot, and their lengths.
  void formatPiece(std::size_t i) {
    const std::size_t first = i * rowsPerPiece_;
    const std::size_t last = std::min(rows_, first + rowsPerPiece_);
    for (std::size_t k = 0; k < outputs_; ++k) {
      char* const begin = text(i, k);
      char* p = begin;
      const double* x = a_ + first * cols_;
      for (std::size_t r = first; r < last; ++r, x += cols_) {
        p += numtext::formatDoubleFields(x, cols_, showpoint_[k], width_, p);
        std::memcpy(p, lineEnd_[k], lineEndBytes_[k]);
        p += lineEndBytes_[k];
      }
      length(i, k) = static_cast<std::size_t>(p - begin);
    }
  }

  // The caller's part: every piece in order to the streams. While the next
  // piece is not ready it formats a piece nobody has taken, if a slot is
  // free, rather than wait. Pieces formatted ahead go out together, so the
  // device gets large writes (a file fills far faster so).
  void writePieces() {
    const std::size_t most = std::max<std::size_t>(1, std::min(slots_ / 2, kGatherPieces));
    files::Bytes parts[kGatherPieces];
    for (std::size_t i = 0; i < pieces_;) {
      std::size_t end = i + 1;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t s = i % slots_;
        while (holds_[s] != i + 1) {
          if (!slotFree()) {
            formatted_.wait(lock);
            continue;
          }
          const std::size_t j = next_++;
          lock.unlock();
          formatPiece(j);
          lock.lock();
          holds_[j % slots_] = j + 1;
        }
        while (end < pieces_ && end - i < most && holds_[end % slots_] == end + 1) ++end;
      }
      bool failed = true;  // every stream
      for (std::size_t k = 0; k < outputs_; ++k) {
        if (out_[k]->fail()) continue;
        for (std::size_t j = i; j < end; ++j) parts[j - i] = {text(j, k), length(j, k)};
        out_[k]->writeAsciiParts(parts, end - i);
        failed = failed && out_[k]->fail();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = end;
        stopped_ = failed;
      }
      if (failed) break;
      // One waiting worker is woken, and it wakes the next while slots are
      // free: the writer, whose writes are the pass's longest chain, makes
      // one such call a write rather than one a worker.
      freed_.notify_one();
      i = end;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    freed_.notify_all();
  }

  // Whether a piece is left to take and its slot is free; mutex_ is held.
  bool slotFree() const { return next_ < pieces_ && next_ < written_ + slots_; }

  // A worker's part: takes the next piece whenever its slot is free.
  void formatPieces() {
    for (;;) {
      std::size_t i;
      bool more;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return stopped_ || next_ == pieces_ || slotFree(); });
        if (stopped_ || next_ == pieces_) return;
        i = next_++;
        more = slotFree();
      }
      if (more) freed_.notify_one();
      formatPiece(i);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        holds_[i % slots_] = i + 1;
      }
      formatted_.notify_one();
    }
  }

  const double* a_;
  std::size_t rows_, cols_;
  int width_;
  std::size_t outputs_;
  numtext::TextOut* out_[kMostOutputs] = {};
  bool showpoint_[kMostOutputs] = {};
  const char* lineEnd_[kMostOutputs] = {};
  std::size_t lineEndBytes_[kMostOutputs] = {};
  std::size_t rowsPerPiece_, pieces_, slots_, textBytes_;
  std::unique_ptr<char[]> text_;
  std::unique_ptr<std::size_t[]> length_;  // of each text in each slot
  std::unique_ptr<std::size_t[]> holds_;   // piece + 1 formatted in each slot
  std::mutex mutex_;
  std::condition_variable formatted_;  // a worker filled a slot
  std::condition_variable freed_;      // the writer emptied a slot, or stopped
  std::size_t next_ = 0;               // first piece nobody has taken
  std::size_t written_ = 0;            // pieces written to the streams
  bool stopped_ = false;               // the writer is done
};

// The element text layout of the rows x cols doubles at `a` on each of the
// `count` (at most kMostOutputs) streams `outs`, none of which has failed,
// in one pass by `workers` threads (no more than there are pieces; one is
// the caller alone, which formats straight into the pieces and so still
// beats the element loop); the field width of each is left 0. False, with
// nothing written, when the buffers cannot be had: the caller then writes
// element by element.
inline bool writeElementText(const double* a, std::size_t rows, std::size_t cols, int width,
                             numtext::TextOut* const* outs, std::size_t count, unsigned workers) {
  if (rows == 0 || cols == 0 || count == 0 || count > kMostOutputs) return false;
  const std::size_t piece = ElementText::rowsPerPiece(cols, count);
  const std::size_t pieces = (rows + piece - 1) / piece;
  if (workers > pieces) workers = static_cast<unsigned>(pieces);
  if (workers == 0) workers = 1;
  ElementText text(a, rows, cols, width, outs, count, workers);
  if (!text.ready()) return false;
  text.write(workers);
  for (std::size_t k = 0; k < count; ++k) outs[k]->width(0);
  return true;
}

// The same on one stream.
inline bool writeElementText(const double* a, std::size_t rows, std::size_t cols, int width,
                             numtext::TextOut& out, unsigned workers) {
  numtext::TextOut* const outs[] = {&out};
  return writeElementText(a, rows, cols, width, outs, 1, workers);
}

}  // namespace tmatrix
