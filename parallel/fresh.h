// Fresh arrays grown on the workers: the pages of a vector's new elements
// are mapped by up to four threads side by side before the vector's own
// zero fill, which then writes to mapped pages. A fresh page costs the
// system a fault; one thread takes about 3 GB/s of them, a few together
// about three times that, more no better.
//
//   std::vector<double> v;
//   v.reserve(n);                   // the room, not yet mapped
//   parallel::growFresh(v, n / 2);  // the first half mapped and zeroed
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "parallel/settings.h"
#include "parallel/workers.h"

namespace parallel {

namespace platform {
// Maps the pages inside [p, p + bytes) for writing, their contents kept; a
// request only, that does nothing where the system has no such call.
void populatePages(void* p, std::size_t bytes);
}  // namespace platform

// Grows `v` to `size` zero elements, no more than its capacity (so that its
// elements stay where they are).
template <class T>
void growFresh(std::vector<T>& v, std::size_t size) {
  if (size <= v.size()) return;
  constexpr std::size_t kPart = std::size_t{1} << 20;  // bytes a worker maps at least
  const std::size_t bytes = (size - v.size()) * sizeof(T);
  const unsigned parts =
      static_cast<unsigned>(std::min<std::size_t>({4, parallelThreads(), bytes / kPart}));
  if (parts > 1) {
    char* start = reinterpret_cast<char*>(v.data() + v.size());
    WorkerPool::shared().run(parts, parts, [&](unsigned p) {
      platform::populatePages(start + bytes * p / parts,
                              bytes * (p + 1) / parts - bytes * p / parts);
    });
  }
  v.resize(size);
}

}  // namespace parallel
