// A sink that counts the bytes it is given and keeps none of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "numtext/textstream.h"

namespace bench {

class NullSink final : public numtext::ByteSink {
 public:
  bool write(const char* p, std::size_t n) override {
    benchmark::DoNotOptimize(p);
    bytes += n;
    return true;
  }
  std::size_t bytes = 0;
};

}  // namespace bench
