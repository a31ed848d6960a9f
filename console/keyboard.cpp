#include "console/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/keydecode.h"
#include "console/terminal.h"

namespace console {

namespace {

constexpr int kEsc = 27;

// How long a lone Esc waits for the rest of an escape sequence. Terminals
// send a sequence in one write, so a short wait suffices; a person does not
// notice it.
constexpr int kEscapeWaitMs = 50;

constexpr std::size_t kReadChunk = 4096;

}  // namespace

Keyboard::Keyboard(int fd, bool terminal, bool utf8)
    : fd_(fd), terminal_(terminal), utf8_(utf8), lines_(*this) {}

bool Keyboard::fill(int timeoutMs) {
  if (ended_) return false;
  if (timeoutMs >= 0) {
    pollfd ready{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&ready, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // POLLHUP and POLLERR fall through: the read below says what they mean.
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  std::size_t used = buffer_.size();
  buffer_.resize(used + kReadChunk);
  ssize_t got;
  do got = ::read(fd_, buffer_.data() + used, kReadChunk);
  while (got < 0 && errno == EINTR);
  buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  return true;
}

int Keyboard::getKey() {
  if (pendingCode_ >= 0) {
    int code = pendingCode_;
    pendingCode_ = -1;
    return code;
  }
  if (!terminal_) {
    if (available() == 0 && !fill(-1)) return kEsc;
    int code = data()[0];
    consume(1);
    return code;
  }
  std::optional<RawMode> raw;  // entered only when the device is read
  bool moreMayFollow = true;
  for (;;) {
    if (available() == 0) {
      if (ended_) return kEsc;
      if (!raw) raw.emplace();
      if (!fill(-1)) return kEsc;
    }
    DecodeResult key = decodeKey(data(), available(), moreMayFollow && !ended_, utf8_);
    if (key.kind == DecodeResult::kNeedMore) {
      if (!raw) raw.emplace();
      moreMayFollow = fill(kEscapeWaitMs);
      continue;
    }
    consume(key.consumed);
    moreMayFollow = true;
    if (key.kind == DecodeResult::kDropped) continue;
    if (key.count == 2) pendingCode_ = key.codes[1];
    return key.codes[0];
  }
}

bool Keyboard::takeLine(std::string& line) {
  bool readOnce = false;
  for (;;) {
    const char* begin = reinterpret_cast<const char*>(data());
    std::size_t n = available();
    if (const void* lf = std::memchr(begin, '\n', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    } else if (n == 0 || !(ended_ || (terminal_ && readOnce))) {
      if (ended_) return false;
      fill(-1);
      readOnce = true;
      continue;
    }
    // Through the line feed; or, without one, the last line of the input,
    // or a line a terminal handed over early (typed, then Ctrl+D).
    line.assign(begin, n);
    consume(n);
    return true;
  }
}

long Keyboard::LineSource::read(char* buf, long cap) {
  std::string line;
  while (handed_ == text_.size()) {
    text_.clear();
    handed_ = 0;
    bool got = keyboard_.takeLine(line);
    if (keyboard_.utf8_) {
      decoder_.convert(line.data(), got ? line.size() : 0, text_, !got);
    } else if (got) {
      text_ = line;
    }
    if (!got && text_.empty()) return 0;
  }
  std::size_t n = std::min(text_.size() - handed_, static_cast<std::size_t>(cap));
  std::memcpy(buf, text_.data() + handed_, n);
  handed_ += n;
  return static_cast<long>(n);
}

}  // namespace console
