// Rows of a step's product in blocks, with a solve's cancel request
// (SolveSettings::cancel) asked before each block: a pending request ends a
// step in the middle rather than at its end.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "relax/relax.h"

namespace fullrel3 {

// Rows of a dense product between two requests: a multiple of every
// kernel's rows summed side by side (12, 16, 32), a few milliseconds at the
// largest order on one thread.
inline constexpr std::size_t kCancelDenseRows = 384;
// Rows of a sparse product between two requests.
inline constexpr std::size_t kCancelSparseRows = 4096;

// Runs rows(first, last) over ranges of rows, on any of a product's
// threads. Without a request it is one call, as if there were none; with
// one, the range goes in blocks of `block` rows, and once the request says
// stop no further block of any thread runs.
class CancellableRows {
 public:
  CancellableRows(const SolveCancel& cancel, std::size_t block) : cancel_(cancel), block_(block) {}

  template <class Rows>
  void operator()(std::size_t first, std::size_t last, Rows&& rows) {
    if (!cancel_) {
      rows(first, last);
      return;
    }
    for (std::size_t i = first; i < last; i += block_) {
      if (cancelled_.load(std::memory_order_relaxed)) return;
      if (cancel_()) {
        cancelled_.store(true, std::memory_order_relaxed);
        return;
      }
      rows(i, std::min(last, i + block_));
    }
  }

  // Read once the product has returned (its threads have finished).
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  const SolveCancel& cancel_;
  std::size_t block_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace fullrel3
