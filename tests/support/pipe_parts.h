// Parts written together into a pipe (files::writeAllParts) while a thread
// reads the other end: for the tests of each platform's file layer.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "files/files.h"

namespace pipe_parts {

// Writes `texts` as one writeAllParts to `write_end` and closes it, while a
// thread reads `read_end` to its end and closes it; `written` is what the
// write returned. Returns the bytes that arrived.
inline std::string sendTogether(files::Handle read_end, files::Handle write_end,
                                const std::vector<std::string>& texts, bool& written) {
  std::vector<files::Bytes> parts;
  for (const auto& t : texts) parts.push_back({t.data(), t.size()});
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (long n; (n = files::read(read_end, chunk, sizeof chunk)) > 0;)
      got.append(chunk, static_cast<std::size_t>(n));
  });
  written = files::writeAllParts(write_end, parts.data(), parts.size());
  files::close(write_end);
  reader.join();
  files::close(read_end);
  return got;
}

// The texts one after the other: what sendTogether must deliver.
inline std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& t : texts) all += t;
  return all;
}

}  // namespace pipe_parts
